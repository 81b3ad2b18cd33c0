#pragma once
// The application's own preferences ("settings.json"): notification preferences, the pages'
// appearance and launch-at-login bookkeeping. They belong to this computer and are never sent to
// the service.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::settings {

inline constexpr std::string_view kSettingsFile = "settings.json";

enum class Appearance { Auto, Light, Dark };

// "auto", "light", "dark".
std::string_view appearance_text(Appearance appearance);

struct NotificationPrefs {
  bool quiet = false;      // no desktop notification of any kind
  bool cutoff = true;      // cut-off reminders before a window starts
  bool spotted = true;     // a watched application found in use (and the test notification)
  bool milestones = true;  // streak milestones
  bool account = true;     // the computer was unlinked
  bool permission_prompted = false;
  std::int64_t last_milestone_notified = 0;  // 7, 30 or 100 once announced; 0 when none

  friend bool operator==(const NotificationPrefs&, const NotificationPrefs&) = default;
};

struct AppSettings {
  bool autostart_default_applied = false;
  NotificationPrefs notifications;
  bool launch_at_login_prompted = false;
  Appearance appearance = Appearance::Auto;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Readers (objects or arrays of the values in order; unknown keys skipped, duplicates refused).
// An appearance is one of the three words, or an object {"word": null}.
json::Result<Appearance> read_appearance(json::Source& src);
json::Result<NotificationPrefs> read_notification_prefs(json::Source& src);
json::Result<AppSettings> read_app_settings(json::Source& src);

// Written forms: every key, in declaration order. The command results are their compact text.
nlohmann::ordered_json notification_prefs_json(const NotificationPrefs& prefs);
nlohmann::ordered_json appearance_json(Appearance appearance);
nlohmann::ordered_json app_settings_json(const AppSettings& settings);

// The text of "settings.json": indented by two spaces, no line break after the last brace.
std::string settings_file_text(const AppSettings& settings);

// Loads and saves the whole file at a full path. Writes go to a sibling temporary file that is
// renamed over the old one, and every save and update of one file is serialised by that file's
// process-wide lock.
class SettingsStore {
 public:
  // The file's settings; the defaults when it is missing, unreadable or unparsable.
  static AppSettings load(const std::filesystem::path& path);

  // Writes the settings whole, creating the directory first. Errors:
  // "Failed to create settings dir: {}", "Failed to save settings: {}".
  static std::expected<void, std::string> save(const std::filesystem::path& path,
                                               const AppSettings& settings);

  // Load, change, save as one step under the file's lock, so that no change saved by another
  // caller in between is lost. Gives the settings as saved.
  static std::expected<AppSettings, std::string> update(
      const std::filesystem::path& path, const std::function<void(AppSettings&)>& change);
};

}  // namespace lumenwick::settings
