#pragma once
// Night helpers: whether a local time lies inside the downtime window, which night it belongs
// to, when a night's window ends, and the local zone; the window files "open_window.json" and
// "night_state.json" that let a later run pick up a window. The files are written and deleted by
// the driver thread only; the helpers themselves may be called from any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

#include "lumenwick/config/config.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace lumenwick::driver::night {

inline constexpr std::string_view kOpenWindowFile = "open_window.json";
inline constexpr std::string_view kNightStateFile = "night_state.json";

// The downtime window in progress, as "open_window.json" holds it.
struct OpenWindow {
  date::year_month_day night;  // the local date on which the window started
  time::Instant started_at;
  time::Instant planned_end;
  std::string tz;  // the IANA name of the zone the window was opened in
  // Set once the application in front could not be observed at some time of the window, so a
  // restart keeps the mark ("unverified": true; a file without the key is not marked).
  bool unverified = false;
  friend bool operator==(const OpenWindow&, const OpenWindow&) = default;
};

// The last night a window was started for and the last planned end a window reached, as
// "night_state.json" holds them.
struct NightState {
  std::optional<date::year_month_day> last_night_started;
  std::optional<time::Instant> previous_planned_end;
  friend bool operator==(const NightState&, const NightState&) = default;
};

// Whether the local time of day (whole seconds) lies inside the window: start <= t < end for a
// window within one day, t >= start or t < end for one across midnight (start == end: always).
bool is_in_window(const time::LocalDateTime& local, const config::DailyWindow& window);
bool is_in_window(time::Instant now, const time::Zone& zone, const config::DailyWindow& window);

// The night a local time belongs to: the day before for the morning part of a window across
// midnight (before its end), else the local date itself.
date::year_month_day night_for(const time::LocalDateTime& local, const config::DailyWindow& window);
date::year_month_day night_for(time::Instant now, const time::Zone& zone,
                               const config::DailyWindow& window);

// When the window of `night` ends in `zone`: the end time on the next day (on the night itself
// for a window within one day). A repeated end time gives the earlier instant; an end time the
// clocks skip moves on a minute at a time, up to 180 times, to the first minute that occurs
// exactly once; when none does, the end time is read as if it were UTC.
time::Instant planned_end_for(date::year_month_day night, const time::Zone& zone,
                              const config::DailyWindow& window);

// The system's zone: its name from the source, looked up in the time-zone database; UTC when the
// name is not there.
time::Zone resolve_local_tz(const time::TimeZoneSource& zones);

// {"night":"2025-03-01","started_at":..,"planned_end":..,"tz":..}, instants with the suffix Z.
std::string open_window_json(const OpenWindow& window);
// None for a missing, unreadable or unparsable file, or one that lacks a field (other keys are
// ignored). The zone name is given as stored, also when the database does not know it.
std::optional<OpenWindow> read_open_window(const std::filesystem::path& data_dir);
// Replaces "open_window.json" atomically. Answers the writer's error; the driver drops it.
std::expected<void, std::string> save_open_window(const OpenWindow& window,
                                                  const std::filesystem::path& data_dir);
// Deletes "open_window.json"; a file that is not there is fine.
std::expected<void, std::string> clear_open_window(const std::filesystem::path& data_dir);

// {"last_night_started":..,"previous_planned_end":..}, each null when absent.
std::string night_state_json(const NightState& state);
// Both fields absent for a missing, unreadable or unparsable file; a missing or null field is
// absent (other keys are ignored).
NightState read_night_state(const std::filesystem::path& data_dir);
// Replaces "night_state.json" atomically. Answers the writer's error; the driver drops it.
std::expected<void, std::string> save_night_state(const NightState& state,
                                                  const std::filesystem::path& data_dir);

}  // namespace lumenwick::driver::night
