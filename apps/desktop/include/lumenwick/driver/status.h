#pragma once
// What the driver publishes: the status payload, the status-bar title that goes with it, and the
// settings-sync status.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/account/settings_sync.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/guarded.h"

namespace lumenwick::platform {
class ShellPort;
}

namespace lumenwick::driver {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kStatusChangedEvent = "status-changed";
inline constexpr std::string_view kSettingsSyncChangedEvent = "settings-sync-changed";
// The glyph before a running countdown in the status-bar title: the first on even seconds, the
// second on odd ones.
inline constexpr std::string_view kCountdownGlyphEven = "\U0001F534";
inline constexpr std::string_view kCountdownGlyphOdd = "\u26AB";

// The downtime window shown in the status: the default window's start and end ("21:00").
struct WindowInfo {
  std::string start;
  std::string end;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// The status the pages show; every key is written, absent values as null, in this order.
struct StatusPayload {
  std::string state = "idle";
  std::uint32_t streak = 0;
  std::optional<std::uint32_t> grace_remaining_seconds;
  std::optional<std::uint32_t> grace_total_seconds;
  std::optional<std::string> watched_app_in_grace;
  bool grace_paused = false;
  std::optional<std::uint32_t> override_remaining_seconds;
  std::optional<std::string> overridden_app;
  std::uint8_t overrides_remaining = 0;
  std::uint8_t pauses_remaining = 0;
  std::optional<WindowInfo> current_window;
  bool paused_today = false;
  bool last_fall_pardoned = false;

  // The status answered when the published one cannot be read ("idle", every counter 0).
  static StatusPayload default_status() { return StatusPayload{}; }
  // The status a driver starts with, before its first publication.
  static StatusPayload initial(const config::Config& config);

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const StatusPayload&, const StatusPayload&) = default;
};

// 4 minus the pauses used this month, never below 0.
std::uint8_t pauses_remaining(const config::Config& config);

// "idle", "monitoring", "overridden", "grace", "resolved", "violation".
std::string_view state_name(const state_machine::State& state);

// Everything the status depends on besides the clock.
struct StatusInputs {
  const state_machine::State& state;
  const config::Config& config;
  std::uint32_t streak = 0;
  bool last_fall_pardoned = false;
  bool window_open = false;  // the window bookkeeping has a window open
};

// Builds the payload at `now`, local time read in `zone`.
StatusPayload build_status(const StatusInputs& in, time::Instant now, const time::Zone& zone);

// The first instant after `at` at which build_status or tray_title may read otherwise than at
// `at`, the inputs staying as they are: the next second a running countdown counts or its glyph
// blinks, the next second of an override's time left, the window's start or end while no window
// is open.
time::Instant status_holds_until(const StatusInputs& in, time::Instant at, const time::Zone& zone);

// The status-bar title for a payload; `now` decides the blinking glyph of a running countdown.
std::string tray_title(const state_machine::State& state, const StatusPayload& status,
                       std::uint32_t streak, time::Instant now);

// What the driver thread publishes, behind one lock; written only by the driver thread and
// copied out by the commands.
struct SharedState {
  StatusPayload status;
  ConfigPayload config;
  settings_sync::SettingsSyncPayload settings_sync;
};
using SharedHandle = std::shared_ptr<util::Guarded<SharedState>>;

// The shared state of a driver started with `config`, before its first publication.
SharedState initial_shared_state(const config::Config& config);

// Publishes the status: stores it and the configuration view in the shared state (skipped when
// the lock is poisoned), emits "status-changed" with it and sets the status-bar title. Nothing
// of it fails. Answers the payload it built. Through a ChangesOnlyShellPort, a status and a
// title that are repeats are not even written out.
// With `stored`, the configuration it last stored: the view is built and stored again only when
// the configuration differs (the driver thread is the only writer of the shared state).
StatusPayload publish_state(platform::ShellPort& shell, const SharedHandle& shared,
                            const StatusInputs& in, time::Instant now, const time::Zone& zone,
                            std::optional<config::Config>* stored = nullptr);

// Stores the settings-sync status and emits "settings-sync-changed" with it; compares nothing.
void publish_settings_sync(platform::ShellPort& shell, const SharedHandle& shared,
                           const settings_sync::SettingsSyncPayload& payload);

// Sets the status-bar title to the empty text (nothing when the icon is missing).
void clear_tray(platform::ShellPort& shell);

// The shell as the application hands it to the driver and the commands: everything goes through
// to `inner`, except a "status-changed" payload equal to the last one that went through and a
// status-bar title equal to the last one set, which are dropped. The driver publishes at every
// timed run (about ten times a second), and its status mostly stays the same; a repeat would
// only wake the main loop and the pages for nothing. A running countdown's seconds and its
// blinking glyph are content, so they still go out as they change. What `inner` refused (a failed
// emit, a missing icon) is not remembered and goes through again next time. Threads: any thread.
class ChangesOnlyShellPort final : public platform::ShellPort {
 public:
  explicit ChangesOnlyShellPort(std::shared_ptr<platform::ShellPort> inner);
  ~ChangesOnlyShellPort() override;

  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<bool, std::string> set_tray_title(std::string_view tray_id,
                                                  std::string_view title) override;

  // The driver's publication: the status as "status-changed" and the title of the status-bar
  // icon `tray_id`, each passed on under the same rule as emit and set_tray_title. A status
  // equal to the last one passed on this way is known to be a repeat before its payload is
  // written, so a publication that changes nothing builds nothing.
  void publish(const StatusPayload& status, std::string_view tray_id, std::string_view title);

  // True when the last publication's status and title both went through, so that publishing
  // them again would pass nothing on.
  bool settled() const;

 private:
  std::expected<void, std::string> emit_status(const nlohmann::ordered_json& payload);
  std::expected<bool, std::string> set_title(std::string_view tray_id, std::string_view title);

  std::shared_ptr<platform::ShellPort> inner_;
  mutable std::mutex mutex_;
  std::unique_ptr<nlohmann::ordered_json> last_status_;
  // The status whose payload is last_status_, when it came through publish.
  std::optional<StatusPayload> last_published_;
  std::optional<std::pair<std::string, std::string>> last_title_;  // icon, title
};

}  // namespace lumenwick::driver
