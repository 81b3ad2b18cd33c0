// What the status-bar item's tooltip says of the driver's titles.

#include <string>

#include <gtest/gtest.h>

#include "lumenwick/shell/gtk/status_bar.h"

namespace lumenwick::shell::gtk {
namespace {

struct TooltipCase {
  const char* name;
  std::string title;
  std::string description;
};

TEST(StatusBarTooltip, HoldsARunningCountdownsGlyphSteadyAndKeepsEveryOtherTitle) {
  const TooltipCase cases[] = {
      {"countdown, even second", "\U0001F534 03:59", "\U0001F534 03:59"},
      {"countdown, odd second", "\u26AB 03:59", "\U0001F534 03:59"},
      {"strict countdown, odd second", "\u26AB 00:00", "\U0001F534 00:00"},
      {"streak", "12", "12"},
      {"paused", "\u23F8 paused", "\u23F8 paused"},
      {"fall", "\u26A0 0", "\u26A0 0"},
      {"override", "\U0001F6E1 override", "\U0001F6E1 override"},
      {"cleared", "", ""},
      {"the glyph elsewhere than in front", "12 \u26AB", "12 \u26AB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tooltip_description(c.title), c.description) << c.name;
  }
}

}  // namespace
}  // namespace lumenwick::shell::gtk
