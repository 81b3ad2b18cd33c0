// libFuzzer target for the minisign readers: a public key, a signature and the signed data, each
// as the updater gets them. The input holds the three parts, cut at "\n--\n" (Base64 never holds
// "-"). Every input must give a result, never a crash; a signature that verifies no longer does
// once the data change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "lumenwick/shell/minisign.h"

using namespace lumenwick::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts =
      lumenwick::fuzzing::split_parts(lumenwick::fuzzing::as_text(data, size), "\n--\n", 3);
  const std::string_view key_text = parts[0], signature = parts[1], signed_data = parts[2];

  const auto key = minisign::parse_public_key(key_text);
  if (!key) {
    if (key.error().empty()) std::abort();
    return 0;
  }
  const auto verified = minisign::verify(signed_data, signature, *key);
  if (!verified) {
    if (verified.error().empty()) std::abort();
    return 0;
  }
  // A signature that holds for these bytes holds for no others.
  std::string other(signed_data);
  if (other.empty()) {
    other.push_back('\0');
  } else {
    other.back() = static_cast<char>(other.back() ^ 1);
  }
  if (minisign::verify(other, signature, *key)) std::abort();
  return 0;
}
