#include "lumenwick/reports/usage_summary.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "lumenwick/driver/night.h"
#include "lumenwick/reports/reports_data.h"
#include "lumenwick/time/local.h"
#include "lumenwick/usage/usage_categories.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::reports {
namespace {

using std::chrono::seconds;
using Names = std::map<std::string, std::optional<std::string>, std::less<>>;

constexpr std::uint32_t kDefaultLateStart = 21;
constexpr std::uint32_t kDefaultLateEnd = 6;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The stored name of `app_id`, when the table has one.
std::optional<std::string> stored_name(event_log::EventLog& log, std::string_view app_id) {
  auto stmt = log.connection().prepare("SELECT display_name FROM app_names WHERE app_id = ?1");
  if (!stmt || !stmt->bind_text(1, app_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto name = stmt->column_text(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// The name of `app_id` from the cache, else from the system (remembered either way).
std::optional<std::string> system_name(std::string_view app_id,
                                       const platform::AppNameResolver& resolver,
                                       NameCache& cache) {
  const auto cached = cache.with([&](Names& names) -> std::optional<std::optional<std::string>> {
    const auto it = names.find(app_id);
    if (it == names.end()) return std::nullopt;
    return it->second;
  });
  if (cached && *cached) return **cached;
  std::optional<std::string> name;
  if (auto given = resolver.display_name(app_id)) name = clean_display_name(*given);
  (void)cache.with([&](Names& names) { names.insert_or_assign(std::string(app_id), name); });
  return name;
}

}  // namespace

NameCache& bundle_name_cache() {
  static NameCache cache;
  return cache;
}

std::optional<std::string> clean_display_name(std::string_view name) {
  if (name.ends_with(".app")) name.remove_suffix(4);
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::expected<usage_summary::UsageSummary, std::string> usage_summary(
    const driver::Driver& driver, const time::TimeZoneSource& zones, time::Instant now,
    const platform::AppNameResolver& resolver, NameCache& cache) {
  const time::Zone zone = driver::night::resolve_local_tz(zones);
  const date::year_month_day today = zone.local_date(now);
  const int since_monday = time::weekday_monday0(today);
  const date::year_month_day monday{date::sys_days{today} - date::days{since_monday}};
  const time::Instant from = now - seconds((since_monday + 1) * 86400);
  const time::Instant to = now + seconds(3600);

  // First hold: the week's rows, without the identifiers never counted as usage.
  using Rows = std::expected<std::vector<event_log::UsageRow>, std::string>;
  auto rows = driver.usage_reader().with([&](std::optional<event_log::EventLog>& slot) -> Rows {
    if (!slot) {
      auto opened = driver::Driver::open_usage_reader(driver.data_dir());
      if (!opened) return std::unexpected(opened.error());
      slot.emplace(std::move(*opened));
    }
    auto got = slot->usage_between(from, to);
    if (!got) {
      std::string text = got.error().source_text().value_or(got.error().to_string());
      slot.reset();
      return std::unexpected(std::move(text));
    }
    std::erase_if(*got, [](const event_log::UsageRow& row) {
      return usage_categories::is_excluded_from_usage(row.app_id);
    });
    return std::move(*got);
  });
  if (!rows) return std::unexpected(std::string(kUsageReaderPoisoned));
  if (!*rows) return std::unexpected(rows->error());

  std::uint32_t late_start = kDefaultLateStart;
  std::uint32_t late_end = kDefaultLateEnd;
  const driver::ConfigPayload config = driver.get_config();
  const auto start = parse_hhmm(config.downtime_start);
  const auto end = parse_hhmm(config.downtime_end);
  if (start && end && start->first <= 23 && start->second <= 59 && end->first <= 23 &&
      end->second <= 59) {
    late_start = start->first;
    late_end = end->first;
  }

  usage_summary::UsageSummary summary = usage_summary::summarize(
      **rows, zone, monday, today, late_start, late_end, watched_apps::bundled_catalog().apps);
  if (summary.top_apps.size() > usage_summary::kTopApps) {
    summary.top_apps.resize(usage_summary::kTopApps);
  }

  // Second hold: the display names; without the connection the summary goes out without them.
  (void)driver.usage_reader().with([&](std::optional<event_log::EventLog>& slot) {
    if (!slot) {
      auto opened = driver::Driver::open_usage_reader(driver.data_dir());
      if (!opened) return;
      slot.emplace(std::move(*opened));
    }
    for (auto& app : summary.top_apps) {
      if (auto name = stored_name(*slot, app.app_id)) {
        app.display_name = std::move(name);
        continue;
      }
      if (auto name = system_name(app.app_id, resolver, cache)) {
        (void)slot->upsert_app_name(app.app_id, *name, now);
        app.display_name = std::move(name);
      }
    }
  });
  return summary;
}

}  // namespace lumenwick::reports
