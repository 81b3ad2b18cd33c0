// The monitor and the power-off delay on a machine where they cannot see: no X display, no
// buses. Each missing source costs one diagnostic line and nothing crashes.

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
