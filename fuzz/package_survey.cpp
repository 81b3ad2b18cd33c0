// libFuzzer target for the update package's first pass, which reads the whole (gzip-compressed)
// tar before anything is written. Every input must give a result, never a crash; a package
// accepted under tight caps is accepted under looser ones.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "lumenwick/shell/package.h"

using namespace lumenwick::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Tight caps keep each run short: a header may declare gigabytes of holes.
  const package::Limits tight{.max_entries = 64, .max_unpacked_bytes = 1 << 20};
  const auto surveyed = package::survey(lumenwick::fuzzing::as_text(data, size), tight);
  if (!surveyed) {
    if (surveyed.error().empty()) std::abort();
    return 0;
  }
  const package::Limits looser{.max_entries = 128, .max_unpacked_bytes = 1 << 21};
  if (!package::survey(lumenwick::fuzzing::as_text(data, size), looser)) std::abort();
  return 0;
}
