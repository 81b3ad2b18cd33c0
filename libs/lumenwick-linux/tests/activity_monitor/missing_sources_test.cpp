// The monitor and the power-off delay on a machine where they cannot see: no X display, no
// buses. Each missing source costs one diagnostic line and nothing crashes.

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/linux/linux_activity_monitor.h"
#include "lumenwick/linux/logind_power_off_delay.h"
#include "support/capturing_diagnostics.h"

namespace lumenwick::linux_impl {
namespace {

// Addresses where nothing listens.
const std::string kNoDisplay = ":65123";
const std::string kNoSystemBus = "unix:path=/nonexistent/lumenwick-test/system_bus_socket";
const std::string kNoSessionBus = "unix:path=/nonexistent/lumenwick-test/session_bus_socket";

bool starts_with_one(const std::vector<std::string>& lines, std::string_view prefix) {
  int found = 0;
  for (const auto& line : lines) found += line.starts_with(prefix) ? 1 : 0;
  return found == 1;
}

TEST(LinuxActivityMonitorBlind, OneLinePerMissingSourceAndKeepsRunning) {
  auto diagnostics = std::make_shared<testing::CapturingDiagnostics>();
  std::promise<void> ready;
  auto [sender, receiver] = util::channel<platform::SystemEvent>();
  {
    LinuxActivityMonitor monitor(MonitorOptions{
        .display = kNoDisplay,
        .system_bus_address = kNoSystemBus,
        .session_bus_address = kNoSessionBus,
        .diagnostics = diagnostics,
        .session_type = "x11",  // whatever session the test runs in
        .on_ready = [&ready] { ready.set_value(); },
    });
    monitor.start(std::move(sender));
    monitor.start(platform::SystemEventSender());  // a second start does nothing
    ready.get_future().wait();

    const auto lines = diagnostics->lines();
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(starts_with_one(lines, "Activity monitor: no X display (X display :65123: "))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(starts_with_one(lines, "Activity monitor: no system bus ("))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(starts_with_one(lines, "Activity monitor: no session bus ("))
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(receiver.try_recv().has_value());
  }
  // The monitor's thread ended with it and let go of its sender.
  EXPECT_TRUE(receiver.disconnected());
}

TEST(LinuxActivityMonitorBlind, NoSourceForTheForegroundMakesItUnobservable) {
  struct Case {
    std::string name;
    std::string session_type;
    std::optional<std::string> wayland_display;
    std::string reason_prefix;
  };
  const std::vector<Case> cases = {
      {"X11 without its display", "x11", std::nullopt,
       "Activity monitor: no X display (X display :65123: "},
      {"Wayland whose display does not answer", "wayland", "/nonexistent/lumenwick-test/wayland-0",
       "Activity monitor: no Wayland display (Wayland display /nonexistent/lumenwick-test/"
       "wayland-0: "},
      {"Wayland with neither a display nor a desktop on the bus", "wayland", "",
       "Activity monitor: this Wayland session names no Wayland display"},
  };
  for (const auto& c : cases) {
    auto diagnostics = std::make_shared<testing::CapturingDiagnostics>();
    platform::ForegroundWatch watch;
    std::promise<void> ready;
    auto [sender, receiver] = util::channel<platform::SystemEvent>();
    LinuxActivityMonitor monitor(MonitorOptions{
        .display = kNoDisplay,
        .system_bus_address = kNoSystemBus,
        .session_bus_address = kNoSessionBus,
        .diagnostics = diagnostics,
        .wayland_display = c.wayland_display,
        .session_type = c.session_type,
        .foreground_watch = watch,
        .on_ready = [&ready] { ready.set_value(); },
    });
    monitor.start(std::move(sender));
    ready.get_future().wait();
    const auto reason = watch.unobservable_reason();
    ASSERT_TRUE(reason.has_value()) << c.name;
    EXPECT_TRUE(reason->starts_with(c.reason_prefix)) << c.name << ": " << *reason;
    // The reason is the one line said about it.
    const auto lines = diagnostics->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *reason), 1) << c.name;
    if (c.session_type == "wayland") {
      EXPECT_TRUE(starts_with_one(lines, "Activity monitor: no X display (X display :65123: "))
          << c.name;
      for (const auto& line : lines) {
        if (line.starts_with("Activity monitor: no X display")) {
          EXPECT_TRUE(line.ends_with("XWayland windows are not seen")) << line;
        }
      }
    }
    EXPECT_EQ(monitor.frontmost_reader()->frontmost_app(), std::nullopt) << c.name;
  }
}

TEST(LinuxActivityMonitorBlind, NeverStartedMonitorGoesQuietly) {
  auto diagnostics = std::make_shared<testing::CapturingDiagnostics>();
  { LinuxActivityMonitor monitor(MonitorOptions{.diagnostics = diagnostics}); }
  EXPECT_TRUE(diagnostics->lines().empty());
}

TEST(X11FrontmostAppReaderBlind, NoDisplayAnswersNone) {
  EXPECT_EQ(X11FrontmostAppReader(kNoDisplay).frontmost_app(), std::nullopt);
}

TEST(LogindPowerOffDelayBlind, NoBusGivesNoHoldAndOneLine) {
  auto diagnostics = std::make_shared<testing::CapturingDiagnostics>();
  LogindPowerOffDelay delay(diagnostics, kNoSystemBus);
  EXPECT_EQ(delay.take(), nullptr);
  ASSERT_EQ(diagnostics->lines().size(), 1u);
  EXPECT_TRUE(diagnostics->lines()[0].starts_with("Power-off delay: logind gave no inhibitor ("))
      << diagnostics->lines()[0];
}

}  // namespace
}  // namespace lumenwick::linux_impl
