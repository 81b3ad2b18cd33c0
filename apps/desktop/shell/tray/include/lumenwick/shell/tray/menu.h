#pragma once
// The status-bar icon's menu as plain data, and how its entries appear over dbusmenu.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::shell::tray {

inline constexpr std::string_view kOpenItem = "tray-open";
inline constexpr std::string_view kReportsItem = "tray-reports";
inline constexpr std::string_view kQuitItem = "tray-quit";

// One entry, top to bottom. A separator has neither identifier nor text; an item is enabled and
// has no keyboard shortcut.
struct MenuEntry {
  std::string id = {};
  std::string text = {};
  bool separator = false;
};

// "Open Lumenwick", "Reports", a separator, "Quit Lumenwick".
std::vector<MenuEntry> standard_menu();

// Answers the reason a menu cannot be exported: an item without an identifier, or an identifier
// given twice (the chosen item is told by its identifier alone).
std::expected<void, std::string> check_menu(std::span<const MenuEntry> menu);

// dbusmenu reads one underscore as the mark of an access key; a literal one is written twice.
std::string dbusmenu_label(std::string_view text);

// The dbusmenu id of the entry at `index` (0 is the menu's root), and back. An id that names no
// entry of a menu of `size` entries answers none.
int dbusmenu_id(std::size_t index);
std::optional<std::size_t> entry_index(int dbusmenu_id, std::size_t size);

}  // namespace lumenwick::shell::tray
