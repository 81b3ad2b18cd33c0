#include "lumenwick/shell/tray/menu.h"

#include <set>

#include <fmt/format.h>

namespace lumenwick::shell::tray {

std::vector<MenuEntry> standard_menu() {
  return {
      {.id = std::string(kOpenItem), .text = "Open Lumenwick"},
      {.id = std::string(kReportsItem), .text = "Reports"},
      {.separator = true},
      {.id = std::string(kQuitItem), .text = "Quit Lumenwick"},
  };
}

std::expected<void, std::string> check_menu(std::span<const MenuEntry> menu) {
  std::set<std::string_view> seen;
  for (const MenuEntry& entry : menu) {
    if (entry.separator) continue;
    if (entry.id.empty()) {
      return std::unexpected(fmt::format("The menu item \"{}\" has no identifier", entry.text));
    }
    if (!seen.insert(entry.id).second) {
      return std::unexpected(fmt::format("The menu item {} is given twice", entry.id));
    }
  }
  return {};
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

int dbusmenu_id(std::size_t index) { return static_cast<int>(index) + 1; }

std::optional<std::size_t> entry_index(int dbusmenu_id, std::size_t size) {
  if (dbusmenu_id < 1 || static_cast<std::size_t>(dbusmenu_id) > size) return std::nullopt;
  return static_cast<std::size_t>(dbusmenu_id) - 1;
}

}  // namespace lumenwick::shell::tray
