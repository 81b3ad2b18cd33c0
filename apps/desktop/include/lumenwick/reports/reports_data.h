#pragma once
// The reports page's data for a span of days: the hourly usage in local time, one line per past
// night with its verdict and what happened in it, and the streak of the merged series.
//
// Runs on the caller's thread (a command worker) on the connection the caller passes and guards;
// it only reads. Everything is worked out again on every request.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/streak_series.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::reports {

inline constexpr std::string_view kInvalidDowntimeWindow = "invalid downtime window";
// A day count whose span reaches before the earliest instant the application can represent.
inline constexpr std::string_view kSpanTooLarge = "days out of range";

// One hourly usage row in local time.
struct LocalUsageHour {
  std::string local_date;  // "2025-03-01"
  std::uint32_t local_hour = 0;
  std::string app_id;
  std::string category;
  std::uint32_t active_seconds = 0;

  friend bool operator==(const LocalUsageHour&, const LocalUsageHour&) = default;
};

// One reported night.
struct NightReport {
  date::year_month_day date;
  driver::NightStatus status = driver::NightStatus::Unverified;
  std::optional<std::uint32_t> fall_hour;  // local hour of the night's first violation
  std::optional<std::string> fall_app;
  std::uint32_t streak_at_night = 0;
  std::optional<std::string> late_app;  // the violation's application, else the first grace's
  std::optional<std::string> late_app_name;
  std::uint32_t past_cutoff_seconds = 0;
  bool closed_within_grace = false;

  friend bool operator==(const NightReport&, const NightReport&) = default;
};

struct ReportsData {
  std::string tz;
  std::string today;  // "2025-03-01"
  std::uint32_t now_local_hour = 0;
  std::uint32_t now_local_minute = 0;
  std::string downtime_start;  // the configuration view's texts, unchanged
  std::string downtime_end;
  bool strict_mode = false;
  std::uint32_t grace_seconds = 0;
  std::uint32_t streak_current_days = 0;
  std::uint32_t streak_longest_days = 0;
  driver::StreakSource streak_source = driver::StreakSource::Local;
  std::vector<LocalUsageHour> usage_hours;
  std::vector<NightReport> nights;  // oldest first
  std::map<std::string, std::string> app_names;

  friend bool operator==(const ReportsData&, const ReportsData&) = default;
};

// Compact JSON forms with the keys in declaration order; a NightReport writes every key, an
// absent value as null.
nlohmann::ordered_json local_usage_hour_json(const LocalUsageHour& hour);
nlohmann::ordered_json night_report_json(const NightReport& night);
nlohmann::ordered_json reports_data_json(const ReportsData& data);

// "21:00" to (21, 0): both sides of the first ":" unsigned decimal numbers that fit 32 bits
// (digits only, one optional leading "+"). No range is checked.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hhmm(std::string_view text);

// The rows with active seconds, in their order, in local date and hour of `zone`, each with the
// category of its application among `catalog_apps`.
std::vector<LocalUsageHour> localize_usage_rows(
    const std::vector<event_log::UsageRow>& rows, const time::Zone& zone,
    const std::vector<watched_apps::CatalogApp>& catalog_apps);

// The seconds of one night's grace countdowns that ran past the cut-off: for each countdown
// closed by a "grace_resolved" or "window_completed", the smaller of its length and the grace it
// was given; events in time order, log order among equal times. Saturates at the u32 maximum.
std::uint32_t grace_closed_past_cutoff_seconds(const std::vector<const event_log::Event*>& events);

// The reports of the last `days` days (0 counts as 1) before `now`, on `log`; the zone is the
// system's. Errors: "invalid downtime window", the usage query's own text, the events query's
// event-log text, the streak series' text, and "days out of range".
std::expected<ReportsData, std::string> reports_data_from(const std::filesystem::path& data_dir,
                                                          const driver::ConfigPayload& config,
                                                          event_log::EventLog& log,
                                                          std::uint32_t days, time::Instant now,
                                                          const time::TimeZoneSource& zones);

}  // namespace lumenwick::reports
