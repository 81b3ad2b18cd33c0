#pragma once
// A complete application handle on fakes, for the suites of the driver and of the account flows:
// every service set, and the fakes handed back so that the test can script and inspect them
// while the code under test holds the handle.
//
//   auto fakes = lumenwick::testing::make_test_app({.data_dir = dir});
//   start_driver_if_linked(fakes.handle, ...);
//   fakes.clock->advance(std::chrono::seconds(60));
//   fakes.shell->payloads_of("status-changed");

#include <filesystem>
#include <memory>
#include <string>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"
#include "support/capturing_diagnostics.h"
#include "support/fake_activity_monitor.h"
#include "support/fake_clock.h"
#include "support/fake_system_clock.h"
#include "support/fixed_time_zone_source.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_notifier.h"
#include "support/recording_power_off_delay.h"
#include "support/recording_shell_port.h"

namespace lumenwick::testing {

struct TestAppOptions {
  // What the shell answers as the data directory (it is not created).
  std::filesystem::path data_dir = {};
  // The handle's clock; none: a FakeClock at `start`.
  std::shared_ptr<time::Clock> clock = nullptr;
  // 2025-03-01T12:00:00Z: outside the default window in UTC.
  time::Instant start = time::from_unix_seconds(1740830400);
  // The zone the time-zone source answers.
  std::string zone = "UTC";
  std::string app_version = "0.0.0-test";
  // The computer's name the handle's device-name source answers.
  std::string device_name = "Test device";
};

struct TestApp {
  // The fake clock in the handle; empty when the options gave a clock of their own.
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<FixedTimeZoneSource> zones;
  std::shared_ptr<RecordingShellPort> shell;
  // The handle's frontmost-application reader; it also takes the system-event sender.
  std::shared_ptr<FakeActivityMonitor> monitor;
  // The handle's boot clock.
  std::shared_ptr<FakeSystemClock> boot;
  std::shared_ptr<InMemorySecretStore> secrets;
  std::shared_ptr<CapturingDiagnostics> diagnostics;
  // The handle's power-off delay.
  std::shared_ptr<RecordingPowerOffDelay> power_off_delay;
  // The handle's notifier: what would have been shown on the desktop.
  std::shared_ptr<RecordingNotifier> notifier;
  // Every service on the fakes above.
  app::AppHandle handle;
};

TestApp make_test_app(TestAppOptions options);

}  // namespace lumenwick::testing
