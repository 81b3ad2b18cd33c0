#include "lumenwick/usage/usage_summary.h"

#include <algorithm>
#include <limits>
#include <map>

#include "lumenwick/usage/usage_categories.h"

namespace lumenwick::usage_summary {

namespace {

void add_saturating(std::uint32_t& total, std::uint32_t seconds) {
  total = seconds > std::numeric_limits<std::uint32_t>::max() - total
              ? std::numeric_limits<std::uint32_t>::max()
              : total + seconds;
}

}  // namespace

bool is_late_night_hour(std::uint32_t hour, std::uint32_t start_hour, std::uint32_t end_hour) {
  if (end_hour < start_hour) return hour >= start_hour || hour < end_hour;
  return hour >= start_hour && hour < end_hour;
}

void sort_app_totals(std::vector<AppTotal>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const AppTotal& a, const AppTotal& b) {
    if (a.active_seconds != b.active_seconds) return a.active_seconds > b.active_seconds;
    return a.app_id < b.app_id;  // byte order: a prefix sorts before its extensions
  });
}

UsageSummary summarize(std::span<const event_log::UsageRow> rows, const time::Zone& zone,
                       date::year_month_day first, date::year_month_day last,
                       std::uint32_t start_hour, std::uint32_t end_hour,
                       const std::vector<watched_apps::CatalogApp>& catalog_apps) {
  UsageSummary summary;
  summary.tz = std::string(zone.name());

  const bool have_days = first.ok() && last.ok() && date::sys_days(first) <= date::sys_days(last);
  const date::sys_days first_day = first.ok() ? date::sys_days(first) : date::sys_days{};
  if (have_days) {
    for (date::sys_days d = first_day; d <= date::sys_days(last); d += date::days(1)) {
      summary.days.push_back({time::format_date(date::year_month_day(d)), 0, 0});
    }
  }

  // One total per distinct identifier, kept in ascending byte order.
  std::map<std::string, std::uint32_t, std::less<>> app_seconds;
  for (const auto& row : rows) {
    if (summary.days.empty()) break;
    const time::LocalDateTime local = zone.to_local(row.hour_start_utc);
    if (!local.date.ok()) continue;
    const auto offset = (date::sys_days(local.date) - first_day).count();
    if (offset < 0 || static_cast<std::size_t>(offset) >= summary.days.size()) continue;
    DaySummary& day = summary.days[static_cast<std::size_t>(offset)];
    const std::uint32_t seconds = row.active_seconds;
    add_saturating(day.active_seconds, seconds);
    if (is_late_night_hour(static_cast<std::uint32_t>(local.hour.count()), start_hour, end_hour)) {
      add_saturating(day.late_night_seconds, seconds);
    }
    add_saturating(app_seconds[row.app_id], seconds);
    add_saturating(summary.total_active_seconds, seconds);
  }

  summary.top_apps.reserve(app_seconds.size());
  for (const auto& [app_id, seconds] : app_seconds) {
    summary.top_apps.push_back(
        {app_id, usage_categories::category_for(app_id, catalog_apps), seconds, std::nullopt});
  }
  sort_app_totals(summary.top_apps);
  if (summary.top_apps.size() > kTopApps) summary.top_apps.resize(kTopApps);
  return summary;
}

nlohmann::ordered_json app_total_json(const AppTotal& app) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["app_id"] = app.app_id;
  j["category"] = app.category;
  j["active_seconds"] = app.active_seconds;
  if (app.display_name) j["display_name"] = *app.display_name;
  return j;
}

nlohmann::ordered_json day_summary_json(const DaySummary& day) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["local_date"] = day.local_date;
  j["active_seconds"] = day.active_seconds;
  j["late_night_seconds"] = day.late_night_seconds;
  return j;
}

nlohmann::ordered_json usage_summary_json(const UsageSummary& summary) {
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  for (const auto& d : summary.days) days.push_back(day_summary_json(d));
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& a : summary.top_apps) apps.push_back(app_total_json(a));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["days"] = std::move(days);
  j["top_apps"] = std::move(apps);
  j["total_active_seconds"] = summary.total_active_seconds;
  j["tz"] = summary.tz;
  return j;
}

}  // namespace lumenwick::usage_summary
