#include "support/app/test_app.h"

#include <utility>

#include "support/fixed_device_name.h"

namespace lumenwick::testing {

TestApp make_test_app(TestAppOptions options) {
  TestApp fakes;
  if (!options.clock) fakes.clock = std::make_shared<FakeClock>(options.start);
  fakes.zones = std::make_shared<FixedTimeZoneSource>(std::move(options.zone));
  fakes.shell = std::make_shared<RecordingShellPort>(std::move(options.data_dir));
  fakes.monitor = std::make_shared<FakeActivityMonitor>();
  fakes.boot = std::make_shared<FakeSystemClock>();
  fakes.secrets = std::make_shared<InMemorySecretStore>();
  fakes.diagnostics = std::make_shared<CapturingDiagnostics>();
  fakes.power_off_delay = std::make_shared<RecordingPowerOffDelay>();
  fakes.notifier = std::make_shared<RecordingNotifier>();

  app::AppHandle& a = fakes.handle;
  a.shell = fakes.shell;
  a.frontmost = fakes.monitor;
  a.clock = options.clock ? std::move(options.clock) : fakes.clock;
  a.zones = fakes.zones;
  a.system_clock = fakes.boot;
  a.secrets = fakes.secrets;
  a.diagnostics = fakes.diagnostics;
  a.power_off_delay = fakes.power_off_delay;
  a.notifier = fakes.notifier;
  a.device_name = std::make_shared<FixedDeviceName>(std::move(options.device_name));
  a.app_version = std::move(options.app_version);
  return fakes;
}

}  // namespace lumenwick::testing
