// The popover's place, the icon's and the menu's handlers, the windows' rules, open_reports and
// quitting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/commands/tray.h"
#include "support/command_rig.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;
using testing::error_of;
using testing::value_of;

// A 1920 x 1080 display with a 24-pixel menu bar, and a second one to its right without one.
const Monitor kLeft{{0, 0, 1920, 1080}, {0, 24, 1920, 1056}};
const Monitor kRight{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}};

TEST(AnchorPopover, Placements) {
  struct Case {
    std::string name;
    PopoverScene scene;
    std::optional<Point> expected;
  };
  const Size popover{320, 480};
  const std::vector<Case> cases = {
      {"under the icon, down to the work area's top",
       {Rect{1500, 0, 44, 24}, {0, 0}, popover, 1.0, {kLeft}, kLeft},
       Point{1362, 24}},
      {"odd widths halve toward zero",
       {Rect{1500, 0, 45, 24}, {0, 0}, {321, 480}, 1.0, {kLeft}, kLeft},
       Point{1362, 24}},
      {"near the right edge: pushed left to the work area's edge",
       {Rect{1900, 0, 40, 24}, {0, 0}, popover, 1.0, {kLeft}, kLeft},
       Point{1600, 24}},
      {"near the left edge",
       {Rect{10, 0, 40, 24}, {0, 0}, popover, 1.0, {kLeft}, kLeft},
       Point{0, 24}},
      {"taller than the work area: starts at its top",
       {Rect{1500, 0, 44, 24}, {0, 0}, {320, 2000}, 1.0, {kLeft}, kLeft},
       Point{1362, 24}},
      {"wider than the work area: starts at its left edge",
       {Rect{1500, 0, 44, 24}, {0, 0}, {2000, 480}, 1.0, {kLeft}, kLeft},
       Point{0, 24}},
      {"second display: clamped into its own work area",
       {Rect{3800, 0, 40, 24}, {0, 0}, popover, 1.0, {kLeft, kRight}, kRight},
       Point{3520, 0}},
      {"scale 2: the middle of the top edge in logical pixels lies on the first display",
       {Rect{3000, 0, 88, 48}, {0, 0}, popover, 2.0, {kLeft, kRight}, kRight},
       Point{1600, 24}},
      {"no scale known: taken as 1",
       {Rect{3800, 0, 40, 24}, {0, 0}, popover, std::nullopt, {kLeft, kRight}, kRight},
       Point{3520, 0}},
      {"no icon rectangle yet: only clamped where it is",
       {std::nullopt, {-50, -10}, popover, 1.0, {kLeft}, kLeft},
       Point{0, 24}},
      {"no current monitor: stays off the icon, clamped by the monitor under it",
       {Rect{1500, 0, 44, 24}, {100, 100}, popover, 1.0, {kLeft}, std::nullopt},
       Point{100, 100}},
      {"no monitor under the point: the current one clamps",
       {Rect{1500, 0, 44, 24}, {0, 0}, popover, 1.0, {}, kLeft},
       Point{1362, 24}},
      {"no monitor at all: it stays",
       {std::nullopt, {-50, -10}, popover, 1.0, {}, std::nullopt},
       std::nullopt},
      {"already in place: still moved there, so that the map keeps the place",
       {Rect{1500, 0, 44, 24}, {1362, 24}, popover, 1.0, {kLeft}, kLeft},
       Point{1362, 24}},
  };
  for (const auto& c : cases) {
    const auto got = popover_place(c.scene);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got && c.expected) {
      EXPECT_EQ(got->x, c.expected->x) << c.name;
      EXPECT_EQ(got->y, c.expected->y) << c.name;
    }
  }
}

struct TrayRig : CommandRig {
  TrayRig() {
    auto main = windows->window("main").value();
    main.monitor = kLeft;
    windows->add("main", main);
    windows->set_monitors({kLeft});
  }
  TrayEvent click(MouseButton button, ButtonState state) const {
    return TrayEvent{TrayEvent::Click{{1510, 10}, icon, button, state}};
  }
  bool main_visible() const { return windows->window("main")->visible; }
  Rect icon{1500, 0, 44, 24};
};

TEST(TrayHandlers, IconEvents) {
  TrayRig rig;
  handle_tray_event(rig.ctx, TrayEvent{TrayEvent::DoubleClick{}});
  EXPECT_FALSE(rig.tray->get()) << "a double click does nothing, not even keep the rectangle";

  handle_tray_event(rig.ctx, rig.click(MouseButton::Right, ButtonState::Up));
  EXPECT_EQ(rig.tray->get(), rig.icon);
  handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Down));
  handle_tray_event(rig.ctx, TrayEvent{TrayEvent::Move{Rect{1400, 0, 44, 24}}});
  EXPECT_EQ(rig.tray->get(), (Rect{1400, 0, 44, 24}));
  EXPECT_TRUE(rig.windows->log().empty()) << "only a released left click touches the popover";

  handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Up));
  EXPECT_TRUE(rig.main_visible());
  EXPECT_EQ(rig.windows->window("main")->position, (Point{1362, 24}))
      << "the first click's own rectangle places it";
  const auto log = rig.windows->log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"show main", "focus main"}));

  handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Up));
  EXPECT_FALSE(rig.main_visible());

  rig.windows->fail("is_visible", "unknown");
  handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Up));
  EXPECT_TRUE(rig.main_visible()) << "a visibility that cannot be read shows the popover";
}

// A hidden popover keeps its last place in GTK's record, and a window manager places a window
// again when it maps it unless the map comes with a move: every opening moves it, also when it
// stands where GTK says it is (after a Settings/Back round trip, or from the fall screen).
TEST(TrayHandlers, EveryOpeningMovesThePopoverUnderTheIconBeforeShowingIt) {
  TrayRig rig;
  auto main = rig.windows->window("main").value();
  main.position = Point{1362, 24};
  rig.windows->add("main", main);
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(opening);
    rig.windows->clear_log();
    handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Up));
    ASSERT_TRUE(rig.main_visible());
    EXPECT_EQ(rig.windows->window("main")->position, (Point{1362, 24}));
    const auto log = rig.windows->log();
    const auto move = std::find(log.begin(), log.end(), "move main");
    const auto show = std::find(log.begin(), log.end(), "show main");
    EXPECT_NE(move, log.end()) << "no move with the opening";
    EXPECT_LT(move, show) << "the move comes after the show";
    handle_tray_event(rig.ctx, rig.click(MouseButton::Left, ButtonState::Up));
    ASSERT_FALSE(rig.main_visible());
  }
}

TEST(TrayHandlers, APositionThatCannotBeReadLeavesThePopoverUnderTheIconUnclamped) {
  TrayRig rig;
  rig.tray->set(rig.icon);
  rig.windows->fail("outer_position", "unknown");
  handle_tray_menu_event(rig.ctx, "tray-open");
  EXPECT_EQ(rig.windows->window("main")->position, (Point{1362, 0}));

  TrayRig no_size;
  no_size.tray->set(no_size.icon);
  no_size.windows->fail("outer_size", "unknown");
  handle_tray_menu_event(no_size.ctx, "tray-open");
  EXPECT_EQ(no_size.windows->window("main")->position, (Point{0, 0})) << "it stays where it is";
  EXPECT_TRUE(no_size.main_visible());
}

TEST(TrayHandlers, MenuAndPopoverWindow) {
  TrayRig rig;
  rig.tray->set(rig.icon);
  handle_tray_menu_event(rig.ctx, "tray-open");
  EXPECT_TRUE(rig.main_visible());
  rig.windows->clear_log();
  handle_tray_menu_event(rig.ctx, "tray-open");
  EXPECT_TRUE(rig.main_visible()) << "no toggle";
  EXPECT_EQ(rig.windows->log().back(), "focus main");
  handle_tray_menu_event(rig.ctx, "tray-other");

  EXPECT_TRUE(handle_popover_window_event(*rig.windows, WindowEvent::CloseRequested));
  EXPECT_FALSE(rig.main_visible());
  ASSERT_TRUE(rig.windows->show("main"));
  EXPECT_FALSE(handle_popover_window_event(*rig.windows, WindowEvent::FocusLost));
  EXPECT_FALSE(rig.main_visible());
  EXPECT_FALSE(handle_popover_window_event(*rig.windows, WindowEvent::FocusGained));
  EXPECT_TRUE(rig.windows->exists("main"));

  // reposition_popover leaves a hidden popover alone and places a visible one.
  ASSERT_TRUE(rig.windows->move("main", {5, 5}));
  EXPECT_EQ(value_of(rig.call("reposition_popover")), "null");
  EXPECT_EQ(rig.windows->window("main")->position, (Point{5, 5}));
  ASSERT_TRUE(rig.windows->show("main"));
  EXPECT_EQ(value_of(rig.call("reposition_popover")), "null");
  EXPECT_EQ(rig.windows->window("main")->position, (Point{1362, 24}));

  handle_tray_menu_event(rig.ctx, "tray-reports");
  ASSERT_TRUE([&] {
    for (int i = 0; i < 5000 && !rig.windows->exists("reports"); ++i)
      std::this_thread::sleep_for(1ms);
    return rig.windows->exists("reports");
  }());
}

TEST(TrayHandlers, ShowAccountSettings) {
  TrayRig rig;
  rig.tray->set(rig.icon);
  EXPECT_EQ(value_of(rig.call("show_account_settings")), "null");
  EXPECT_TRUE(rig.main_visible());
  EXPECT_EQ(rig.windows->window("main")->position, (Point{1362, 24}));
  rig.windows->remove("main");
  EXPECT_EQ(value_of(rig.call("show_account_settings")), "null");
  EXPECT_EQ(rig.fakes.shell->payloads_of("lw:show-account-settings").size(), 2u);
  EXPECT_TRUE(rig.fakes.shell->payloads_of("lw:show-account-settings")[1].is_null());
}

TEST(Reports, OpenReportsOnceAndBackToAccessory) {
  CommandRig rig;
  settings::AppSettings dark;
  dark.appearance = settings::Appearance::Dark;
  ASSERT_TRUE(settings::SettingsStore::save(rig.data_dir / "settings.json", dark));
  EXPECT_EQ(value_of(rig.call("open_reports")), "null");
  const auto reports = rig.windows->window("reports");
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->theme, Theme::Dark);
  EXPECT_EQ(reports->size, (Size{1100, 720}));
  EXPECT_EQ(rig.windows->policies(), std::vector<ActivationPolicy>{ActivationPolicy::Regular});
  EXPECT_EQ(
      reports_window_layout(settings::Appearance::Auto),
      (ReportsWindowLayout{
          "reports", "reports.html", "Lumenwick Reports", {1100, 720}, {760, 480}, std::nullopt}));

  rig.windows->clear_log();
  EXPECT_EQ(value_of(rig.call("open_reports")), "null");
  EXPECT_EQ(rig.windows->log(), (std::vector<std::string>{"show reports", "focus reports"}));

  EXPECT_FALSE(handle_reports_window_event(*rig.windows, WindowEvent::CloseRequested));
  EXPECT_FALSE(handle_reports_window_event(*rig.windows, WindowEvent::Destroyed));
  EXPECT_EQ(rig.windows->policies(), (std::vector<ActivationPolicy>{ActivationPolicy::Accessory,
                                                                    ActivationPolicy::Accessory}));

  rig.windows->remove("reports");
  rig.windows->fail("create", "the display is gone");
  EXPECT_EQ(error_of(rig.call("open_reports")),
            "Failed to open reports window: the display is gone");
  EXPECT_EQ(rig.windows->policies().back(), ActivationPolicy::Regular) << "the policy stays";
  rig.fakes.shell->fail_data_dir("no home");
  EXPECT_EQ(error_of(rig.call("open_reports")), "Failed to get app data dir: no home");
}

// Quitting stops the pairing poll and the driver before the process ends, so that no thread
// still uses process-wide state (the time-zone database, the event log) while it goes down.
TEST(Quit, TheDriverAndThePairingStopBeforeTheExit) {
  CommandRig rig;
  auto driver = rig.install_driver();
  shell::PairingSession pairing;
  auto cancel = pairing.cancel;
  ASSERT_TRUE(shell::fill_slot(rig.ctx.state.pairing, pairing));
  (void)shell::take_slot(rig.ctx.state.system_events);  // the driver holds the receiver

  std::atomic<bool> stop_answered{false};
  std::thread serve([&] {
    auto command = driver.commands.recv_for(20s);
    if (!command) return;
    if (auto* stop = std::get_if<driver::DriverCommand::Stop>(&command->value)) {
      auto [tx, rx] = util::channel<platform::SystemEvent>();
      stop_answered = true;
      stop->reply.send_or_drop(std::move(rx));
    }
  });
  bool stopped_at_exit = false;
  bool cancelled_at_exit = false;
  rig.exit->on_exit([&] {
    stopped_at_exit = stop_answered.load();
    cancelled_at_exit = cancel->load();
  });

  EXPECT_EQ(value_of(rig.call("quit_app")), "null");
  serve.join();
  EXPECT_EQ(rig.exit->codes(), std::vector<int>{0});
  EXPECT_TRUE(stopped_at_exit) << "the driver had stopped when the process ended";
  EXPECT_TRUE(cancelled_at_exit) << "the pairing poll was told to stop before";
  EXPECT_FALSE(shell::take_slot(rig.ctx.state.driver));

  // The menu's quit item takes the same way out.
  handle_tray_menu_event(rig.ctx, "tray-quit");
  EXPECT_EQ(rig.exit->codes(), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace lumenwick::commands
