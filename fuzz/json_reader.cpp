// libFuzzer target for the strict JSON reader. Build with the "fuzz" preset and run by hand:
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/fuzz_json_reader -runs=1000000 -max_len=4096
// Every input must give a result (never a crash); a value that reads must write and read back
// equal, the record readers must agree over text and over the parsed value, and a record that
// reads must be well-formed JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lumenwick/config/config.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto any = json::parse_any(text);
  if (any) {
    auto again = json::parse_any(json::write_compact(*any));
    if (!again || *again != *any) std::abort();
    auto from_value = json::parse_value(*any, config::read_config);
    auto from_text = config::Config::from_json_string(text);
    // A text that reads as a record reads the same from its parsed value (duplicates aside,
    // which the parsed value has already collapsed).
    if (from_text && (!from_value || *from_value != *from_text)) std::abort();
  } else if (any.error().line == 0) {
    std::abort();  // errors over text always carry a position
  }

  // A member that a record drops is held to the same grammar as any value, but its numbers are
  // never converted: a text that reads as a record may fail as a free-form value only because it
  // keeps a number beyond the range of a double.
  auto is_well_formed = [&any] { return any || any.error().message == "number out of range"; };

  auto cfg = config::Config::from_json_string(text);
  if (cfg) {
    auto back = config::Config::from_json_string(cfg->to_json_string());
    if (!back || *back != *cfg) std::abort();
    if (!is_well_formed()) std::abort();
  }
  if (json::parse_text(text, config::read_daily_window) && !is_well_formed()) std::abort();
  (void)json::parse_text(text, config::read_mode);
  return 0;
}
