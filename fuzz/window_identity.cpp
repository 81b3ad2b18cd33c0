// libFuzzer target for the reading of a window's identity: an X11 WM_CLASS value (its raw bytes,
// "instance\0class\0", in any encoding), and the names that a Wayland compositor or the desktop
// gives instead (an app_id, a class and an instance, cut at the input's first two NUL bytes).
// Every input must give a result, never a crash; every text read is valid UTF-8 and the
// window's application has an identifier (window_identity.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "lumenwick/linux/app_identity.h"
#include "window_identity.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);

  fuzzing::require_utf8(linux_impl::utf8_from_x_text(bytes));
  const std::string lower = linux_impl::identifier_lower(bytes);
  fuzzing::require_utf8(lower);
  if (linux_impl::identifier_lower(lower) != lower) std::abort();
  fuzzing::require_utf8(linux_impl::ascii_lower(linux_impl::utf8_from_x_text(bytes)));
  if (const auto base = linux_impl::executable_base_name(bytes)) {
    if (base->empty() || base->find('/') != std::string::npos) std::abort();
  }

  if (const auto facts = linux_impl::facts_from_wm_class(bytes)) fuzzing::check_window(*facts);

  const auto parts = fuzzing::split_parts(bytes, std::string_view("\0", 1), 3);
  // A Wayland toplevel names itself by its app_id alone; KWin and GNOME Shell say all three.
  if (const auto facts = linux_impl::facts_from_desktop(parts[0], "", "", std::nullopt)) {
    fuzzing::check_window(*facts);
  }
  if (const auto facts =
          linux_impl::facts_from_desktop(parts[0], parts[1], parts[2], std::nullopt)) {
    fuzzing::check_window(*facts);
  }
  return 0;
}
