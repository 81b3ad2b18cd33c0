#pragma once
// The driver's set-up: what the set-up thread does before it starts the driver thread, split out
// so that it can be run and checked on its own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lumenwick/config/config.h"
#include "lumenwick/driver/driver.h"

namespace lumenwick::driver {

inline constexpr std::string_view kDevCredentialsLine =
    "release build: stored credentials point at a dev server_url -- clearing credentials";
// The read failure of a "config.json" whose bytes are not UTF-8 text.
inline constexpr std::string_view kConfigNotText = "stream did not contain valid UTF-8";

struct PreparedDriver {
  config::Config config;
  std::filesystem::path data_dir;
  SharedHandle shared;
};

// The set-up before the driver thread: the data directory (created when missing), "config.json"
// (defaults when missing), the built-in catalog, a loopback server_url replaced and saved,
// loopback credentials deleted, "events.db" opened once and closed, the shared state. Fails with
// "Failed to get app data dir: {}", the file system's or the JSON reader's text, "Invalid path to
// event log" or the event-log error's text.
std::expected<PreparedDriver, std::string> prepare_driver(const app::AppHandle& app);

// The set-up thread's body: prepare_driver, start the driver thread, store the handle in the
// driver slot, run `on_ready`. On a failure it writes "Failed to initialize driver: {}", parks
// the system-event receiver in its slot again (so that a later start still gets the system's
// events), leaves the driver slot alone and runs `on_ready`. Never throws.
void run_setup(app::AppHandle app, DriverSlot driver_slot, ReceiverSlot receiver_slot,
               platform::SystemEventReceiver system_events, std::optional<std::string> frontmost,
               platform::IdleProbe idle_probe, OnReady on_ready);

}  // namespace lumenwick::driver
