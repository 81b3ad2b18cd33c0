// The status-bar menu as data: its entries, the checks before export, the dbusmenu labels and
// ids.

#include "lumenwick/shell/tray/menu.h"

#include <gtest/gtest.h>

namespace lumenwick::shell::tray {
namespace {

TEST(TrayMenu, StandardMenuHasTheFourEntriesInOrder) {
  const auto menu = standard_menu();
  ASSERT_EQ(menu.size(), 4u);
  const struct {
    const char* id;
    const char* text;
    bool separator;
  } expected[] = {
      {"tray-open", "Open Lumenwick", false},
      {"tray-reports", "Reports", false},
      {"", "", true},
      {"tray-quit", "Quit Lumenwick", false},
  };
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].separator, expected[i].separator);
  }
  EXPECT_TRUE(check_menu(menu));
}

TEST(TrayMenu, CheckRefusesItemsThatCannotBeToldApart) {
  const MenuEntry open{.id = "open", .text = "Open"};
  const MenuEntry separator{.separator = true};
  const struct {
    const char* name;
    std::vector<MenuEntry> menu;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"empty menu", {}, nullptr},
      {"two separators", {open, separator, separator}, nullptr},
      {"item without id",
       {open, {.text = "Reports"}},
       "The menu item \"Reports\" has no identifier"},
      {"id twice",
       {open, separator, {.id = "open", .text = "Again"}},
       "The menu item open is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_menu(c.menu);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(TrayMenu, DbusmenuLabelDoublesUnderscores) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"Open Lumenwick", "Open Lumenwick"},
      {"", ""},
      {"snake_case", "snake__case"},
      {"_", "__"},
      {"__a_", "____a__"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
}

TEST(TrayMenu, DbusmenuIdsStartAfterTheRoot) {
  EXPECT_EQ(dbusmenu_id(0), 1);
  EXPECT_EQ(dbusmenu_id(3), 4);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(entry_index(dbusmenu_id(i), 4), i);
  for (const int outside : {0, -1, 5, 1000}) {
    EXPECT_EQ(entry_index(outside, 4), std::nullopt) << outside;
  }
  EXPECT_EQ(entry_index(1, 0), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::shell::tray
