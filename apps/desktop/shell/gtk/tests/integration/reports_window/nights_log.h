#pragma once
// An event log of many nights as the driver writes them, for the reports window: clean nights,
// nights closed within grace, falls, paused nights, unverified nights and a night the computer
// stayed off, with a working day of hourly usage across the catalog's categories.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"

namespace lumenwick::testing {

inline constexpr const char* kNightsZone = "UTC";

// Writes `nights` nights ending with the one that began the evening before `today`, and the
// usage of every day up to `today`'s hour `now_hour`, into `db`. Answers an error text, empty
// when all was written.
inline std::string write_nights_log(const std::filesystem::path& db, date::year_month_day today,
                                    int nights, int now_hour) {
  using namespace lumenwick;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  auto zone = time::Zone::find(kNightsZone);
  if (!zone) return zone.error();
  auto log = event_log::EventLog::open(db);
  if (!log) return "open: " + log.error().to_string();
  std::string failure;
  const auto append = [&](std::string_view type, time::Instant at, const nlohmann::json& payload) {
    if (!failure.empty()) return;
    if (auto r = log->append_event(type, at, kNightsZone, payload); !r) {
      failure = "append: " + r.error().to_string();
    }
  };
  if (auto r = log->connection().execute("BEGIN"); !r) return "begin: " + r.error().to_string();
  auto insert = log->connection().prepare(
      "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
      "VALUES (?1, ?2, ?3, ?4, 1)");
  if (!insert) return "prepare: " + insert.error().to_string();
  const char* const apps[] = {
      "com.microsoft.VSCode",    "com.apple.Terminal",    "com.todesktop.230313mzl4w4u92",
      "com.github.GitHubClient", "com.tinyapp.TablePlus", "com.docker.docker",
      "com.figma.Desktop",       "org.mozilla.firefox"};
  const date::sys_days last{today};
  for (int n = 0; n <= nights; ++n) {
    const date::year_month_day day{last - date::days{nights - n}};
    const int last_hour = n == nights ? now_hour : 24;
    for (int h = 8; h < last_hour + (n == nights ? 0 : 1); ++h) {
      if (h % 5 == 3 && n % 2 == 0) continue;
      for (int a = 0; a < 3; ++a) {
        const auto hour = zone->from_local(day, hours(h));
        insert->reset();
        (void)insert->bind_text(1, time::utc_rfc3339_z(hour));
        (void)insert->bind_text(2, apps[(n + h + a * 3) % 8]);
        (void)insert->bind_text(3, kNightsZone);
        (void)insert->bind_int64(4, 200 + (n * 37 + h * 13 + a * 101) % 1000);
        if (auto r = insert->run(); !r) return "usage: " + r.error().to_string();
      }
    }
    if (n == nights) break;

    const date::year_month_day next{date::sys_days{day} + date::days{1}};
    const time::Instant start = zone->from_local(day, hours(21));
    const time::Instant end = zone->from_local(next, hours(6));
    const std::string night = time::format_date(day);
    if (n % 29 == 17) {  // the computer stayed off
      append("agent_started", zone->from_local(next, hours(9)), nlohmann::json::object());
      continue;
    }
    if (n % 11 == 5) {  // paused: no window that night
      append("pause_used", start - minutes(15), {{"night", night}});
      continue;
    }
    append(
        "window_started", start,
        {{"night", night}, {"planned_end", time::rfc3339_offset(end)}, {"window", "21:00-06:00"}});
    const bool fall = n % 9 == 4;
    const bool in_grace = n % 4 == 1;
    const bool unverified = n % 13 == 7;
    if (in_grace || fall) {
      const time::Instant at = start + minutes(12);
      append("grace_started", at,
             {{"app_id", "com.microsoft.VSCode"}, {"grace_seconds_given", 300}});
      if (fall) {
        append("violation", at + seconds(300),
               {{"app_id", "com.microsoft.VSCode"},
                {"foreground_seconds", 300 + 60 * (n % 30)},
                {"grace_seconds_given", 300},
                {"window_start_local", "21:00"}});
      } else {
        append("grace_resolved", at + seconds(40 + n % 200), nlohmann::json::object());
      }
    }
    append(
        "window_completed", end,
        {{"clean", !fall}, {"ended", "normal"}, {"locked_seconds", 0}, {"unverified", unverified}});
  }
  if (!failure.empty()) return failure;
  if (auto r = log->connection().execute("COMMIT"); !r) return "commit: " + r.error().to_string();
  return {};
}

}  // namespace lumenwick::testing
