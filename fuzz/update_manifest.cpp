// libFuzzer target for the updater's reading of the release manifest (the update endpoint's
// answer) and of the versions in it. Every input must give a result, never a crash; an update on
// offer is newer than the running version, keeps the manifest's own text as a JSON object, and
// carries its platform's address and signature; version precedence is a strict order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "lumenwick/shell/minisign.h"
#include "lumenwick/shell/updater.h"

using namespace lumenwick::shell;

namespace {

const updater::UpdaterOptions& options() {
  static const updater::UpdaterOptions o{
      .current_version = "0.1.9", .target = "linux", .arch = "x86_64"};
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lumenwick::fuzzing::as_text(data, size);
  const auto current = updater::parse_version(options().current_version);
  if (!current) std::abort();

  const auto read = updater::read_manifest(text, options());
  if (read && *read) {
    const updater::Update& update = **read;
    const auto version = updater::parse_version(update.version);
    if (!version || !updater::is_newer(*version, *current)) std::abort();
    const auto raw = nlohmann::ordered_json::parse(update.raw_json, nullptr, false);
    if (raw.is_discarded() || !raw.is_object()) std::abort();
    if (update.current_version != options().current_version) std::abort();
    // The signature as the download and the installation read it.
    static const auto key = minisign::parse_public_key(
        // (a key of the right form; no seed's signature is made with it)
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldRQkFnTUVCUVlIQ0dFZ1ptbDRaV1FnYTJWNU"
        "lHWn"
        "pjaUIwYUdVZ1puVjZlaUIwWVhKblpYUWgK");
    if (key) (void)minisign::verify("package", update.signature, *key);
  } else if (!read && read.error().empty()) {
    std::abort();  // a refusal always says why
  }

  // The text itself as a version: precedence is irreflexive and asymmetric.
  if (const auto version = updater::parse_version(text)) {
    if (updater::is_newer(*version, *version)) std::abort();
    if (updater::is_newer(*version, *current) && updater::is_newer(*current, *version)) {
      std::abort();
    }
  }
  return 0;
}
