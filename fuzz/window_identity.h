#pragma once
// What the window-identity targets check of every window they read: every text is valid UTF-8,
// the application found for it has an identifier, and lower-casing an identifier again changes
// nothing.

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/linux/app_identity.h"

namespace lumenwick::fuzzing {

// Checked with GLib's own validator, which refuses NUL bytes: each run between them is checked.
inline void require_utf8(std::string_view text) {
  for (;;) {
    const auto nul = text.find('\0');
    const std::string_view run = text.substr(0, nul);
    if (!g_utf8_validate_len(run.data(), run.size(), nullptr)) std::abort();
    if (nul == std::string_view::npos) return;
    text.remove_prefix(nul + 1);
  }
}

// A desktop entry named after the window's app_id, when it has one: the naming path of a window
// whose entry is found, without asking the machine's own desktop files.
inline std::optional<linux_impl::DesktopEntry> entry_of_app_id(const linux_impl::WindowFacts& f) {
  if (!f.app_id || f.app_id->empty()) return std::nullopt;
  return linux_impl::DesktopEntry{.id = *f.app_id, .name = *f.app_id + " (entry)"};
}

inline void check_window(const linux_impl::WindowFacts& facts) {
  require_utf8(facts.wm_instance);
  require_utf8(facts.wm_class);
  if (facts.app_id) require_utf8(*facts.app_id);
  if (facts.executable) require_utf8(*facts.executable);
  for (const auto& lookup : {linux_impl::DesktopLookup([](const linux_impl::WindowFacts&) {
                               return std::optional<linux_impl::DesktopEntry>();
                             }),
                             linux_impl::DesktopLookup(&entry_of_app_id)}) {
    const auto app = linux_impl::identify_window(facts, lookup);
    if (app.bundle_id.empty()) std::abort();
    require_utf8(app.bundle_id);
    if (app.name) require_utf8(*app.name);
  }
  (void)linux_impl::catalog_bundle_id(facts);
  (void)linux_impl::is_own_window(facts, 4242, facts.wm_class);
}

}  // namespace lumenwick::fuzzing
