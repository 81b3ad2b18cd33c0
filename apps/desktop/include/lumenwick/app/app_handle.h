#pragma once
// The application handle: the services of the outside world that the driver, its set-up, the
// account flows and the background tasks use. It sits apart from all of them, so that the account
// code can take a handle without depending on the driver. Copying it shares every service (each
// member is a shared handle), so each thread keeps its own copy.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lumenwick/platform/foreground_watch.h"
#include "lumenwick/sync/client.h"

namespace lumenwick::time {
class Clock;
class TimeZoneSource;
}  // namespace lumenwick::time

namespace lumenwick::platform {
class ShellPort;
class FrontmostAppReader;
class SystemClock;
class SecretStore;
class Notifier;
class Diagnostics;
class PowerOffDelay;
class DeviceNameSource;
}  // namespace lumenwick::platform

namespace lumenwick::app {

// Waits of the driver and of the commands that talk to it.
struct DriverTimings {
  // How long a command waits for the driver's reply.
  std::chrono::nanoseconds reply_timeout = std::chrono::seconds(5);
  // The driver thread's sleep after each pass.
  std::chrono::nanoseconds pass_sleep = std::chrono::milliseconds(50);
  // How long the driver waits for one answer of the secret store before it goes on without it.
  std::chrono::nanoseconds secret_store_wait = std::chrono::seconds(2);
};

struct AppHandle {
  // Data directory, events to the pages, status-bar title.
  std::shared_ptr<platform::ShellPort> shell;
  // The application in front when a driver starts.
  std::shared_ptr<platform::FrontmostAppReader> frontmost;
  // UTC now, monotonic clocks, the driver thread's sleep.
  std::shared_ptr<time::Clock> clock;
  // The system's IANA zone name, read at every lookup.
  std::shared_ptr<const time::TimeZoneSource> zones;
  // The boot instant.
  std::shared_ptr<const platform::SystemClock> system_clock;
  // Where the tokens of "credentials.json" live.
  std::shared_ptr<platform::SecretStore> secrets;
  // Desktop notifications, shown through notify::send (may be empty: nothing is shown).
  std::shared_ptr<platform::Notifier> notifier;
  // One line per diagnostic (standard error in production).
  std::shared_ptr<platform::Diagnostics> diagnostics;
  // Holds power-off back while the driver handles its announcement (may be empty: power-off
  // then does not wait for the driver).
  std::shared_ptr<platform::PowerOffDelay> power_off_delay;
  // The computer's name as the service shows it (empty: "Unknown device").
  std::shared_ptr<platform::DeviceNameSource> device_name;
  // Options of every service client made for the driver and its tasks.
  sync::ClientOptions client_options;
  // The application's version text, reported to the service.
  std::string app_version;
  // Whether the application in front can be observed at all (the activity monitor writes it).
  platform::ForegroundWatch foreground_watch;
  DriverTimings timings;

  // Writes one diagnostic line; nothing when no sink is set.
  void diagnostic(std::string_view text) const;
};

// The per-user application data directory the window shell reports, or
// "Failed to get app data dir: {}" with the shell's error. Does not create it.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const AppHandle& app);

}  // namespace lumenwick::app
