#pragma once
// The usage summary: hourly usage rows gathered into per-day totals, late-night seconds and a top
// list of applications.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <date/date.h>
#include <nlohmann/json_fwd.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/local.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::usage_summary {

// One application of a summary.
struct AppTotal {
  std::string app_id;  // identifier as logged
  std::string category;
  std::uint32_t active_seconds = 0;
  std::optional<std::string> display_name;  // filled by the caller for the listed applications

  friend bool operator==(const AppTotal&, const AppTotal&) = default;
};

// One local date of a summary.
struct DaySummary {
  std::string local_date;  // "2025-03-01"
  std::uint32_t active_seconds = 0;
  std::uint32_t late_night_seconds = 0;  // the part in local hours of the downtime window

  friend bool operator==(const DaySummary&, const DaySummary&) = default;
};

struct UsageSummary {
  std::vector<DaySummary> days;            // ascending by date
  std::vector<AppTotal> top_apps;          // at most kTopApps, most active first
  std::uint32_t total_active_seconds = 0;  // all applications, not only the listed ones
  std::string tz;                          // IANA name of the zone

  friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

inline constexpr std::size_t kTopApps = 10;

// Whether a local hour lies in the window from `start_hour` to `end_hour` (minutes play no part).
// With end below start the window runs across midnight (21 to 6: 21..23 and 0..5); otherwise it
// is start <= hour < end.
bool is_late_night_hour(std::uint32_t hour, std::uint32_t start_hour, std::uint32_t end_hour);

// The ordering step: most active first, ties by app_id in ascending byte order; stable.
void sort_app_totals(std::vector<AppTotal>& apps);

// Summarises hourly rows over the local dates `first` to `last` (both included) in `zone`. A row
// belongs wholly to the local date and hour in which its UTC hour starts (the row's own local_tz
// plays no part); rows of other dates count nowhere. Day, late-night, application and summary
// totals stop at the largest unsigned 32-bit value. Categories come from
// usage_categories::category_for with `catalog_apps`; display names are left absent.
UsageSummary summarize(std::span<const event_log::UsageRow> rows, const time::Zone& zone,
                       date::year_month_day first, date::year_month_day last,
                       std::uint32_t start_hour, std::uint32_t end_hour,
                       const std::vector<watched_apps::CatalogApp>& catalog_apps);

// Compact JSON forms: AppTotal "app_id", "category", "active_seconds", then "display_name" only
// when present; DaySummary "local_date", "active_seconds", "late_night_seconds"; UsageSummary
// "days", "top_apps", "total_active_seconds", "tz".
nlohmann::ordered_json app_total_json(const AppTotal& app);
nlohmann::ordered_json day_summary_json(const DaySummary& day);
nlohmann::ordered_json usage_summary_json(const UsageSummary& summary);

}  // namespace lumenwick::usage_summary
