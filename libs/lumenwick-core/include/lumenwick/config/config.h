#pragma once
// The downtime configuration ("config.json"): the record, its defaults, its JSON form and its
// rules.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/config/config_rules.h"
#include "lumenwick/json/error.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::config {

// A time of day on a 24-hour clock, written "21:00".
struct TimeOfDay {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;

  std::uint32_t seconds_after_midnight() const { return hour * 3600 + minute * 60; }
  std::string to_string() const;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// One downtime window, running from an evening start across midnight to a morning end.
struct DailyWindow {
  TimeOfDay start;
  TimeOfDay end;
  friend bool operator==(const DailyWindow&, const DailyWindow&) = default;
};

// Weekday number (0 = Monday .. 6 = Sunday; larger numbers are kept as read) to window.
using WeekdayWindows = std::map<std::uint32_t, DailyWindow>;

enum class Mode { Public, Hardcore };

std::string_view mode_text(Mode mode);

// The service's default base address: "https://" and the build's service host, no trailing slash.
std::string default_server_url();

struct Config {
  WeekdayWindows windows_by_weekday;
  bool weekends_off = false;
  DailyWindow default_window{{21, 0}, {6, 0}};
  std::uint32_t grace_seconds = 300;
  bool strict_mode = false;
  std::vector<std::string> watched_apps;
  Mode mode = Mode::Public;
  std::uint8_t overrides_remaining_this_month = 2;
  std::uint8_t pauses_used_this_month = 0;
  std::optional<std::string> last_month_key;
  std::string server_url = default_server_url();
  bool paused_today = false;
  std::uint32_t idle_threshold_secs = 180;
  bool usage_tracking_enabled = true;

  // The defaults.
  static Config defaults() { return Config{}; }

  // Reads the text of "config.json". Errors carry " at line {} column {}".
  static std::expected<Config, json::Error> from_json_string(std::string_view text);

  // The compact form the driver writes to "config.json".
  std::string to_json_string() const;

  // Checks the default window against the downtime rules (see config_rules.h).
  std::expected<void, ConfigError> validate_downtime_window() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// Readers and writers of the value types, shared with the account-settings records.
std::expected<TimeOfDay, json::Error> read_time_of_day(json::Source& src);
std::expected<DailyWindow, json::Error> read_daily_window(json::Source& src);
std::expected<WeekdayWindows, json::Error> read_weekday_windows(json::Source& src);
std::expected<Mode, json::Error> read_mode(json::Source& src);
std::expected<Config, json::Error> read_config(json::Source& src);

nlohmann::ordered_json time_of_day_json(const TimeOfDay& t);
nlohmann::ordered_json daily_window_json(const DailyWindow& w);
nlohmann::ordered_json weekday_windows_json(const WeekdayWindows& m);
nlohmann::ordered_json config_json(const Config& c);

}  // namespace lumenwick::config
