#pragma once
// A data directory with an event log, a session record and a nights cache, filled by hand, for
// the read models (streak series, reports data, usage summary).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/server_nights.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::read_test {

using date::February;
using date::March;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

inline constexpr date::year y2025{2025};

// A UTC instant from a date and a time of day.
inline time::Instant utc(date::year_month_day d, int hour, int minute = 0, int second = 0) {
  return time::Instant{date::sys_days{d}} + hours(hour) + minutes(minute) + seconds(second);
}

inline date::year_month_day next_day(date::year_month_day d) {
  return date::year_month_day{date::sys_days{d} + date::days{1}};
}

// 2025-03-01 12:00:00 UTC.
inline time::Instant noon() { return utc(y2025 / March / 1, 12); }

struct ReadRig {
  testing::TempDir tmp;
  std::filesystem::path data_dir = tmp.path();
  event_log::EventLog log = open_log(tmp.path());

  static event_log::EventLog open_log(const std::filesystem::path& dir) {
    auto opened = event_log::EventLog::open(dir / "events.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  void append(std::string_view type, time::Instant at, const nlohmann::json& payload,
              std::string_view zone = "UTC") {
    auto r = log.append_event(type, at, zone, payload);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }

  // One night in UTC with a 21:00-06:00 window: "clean", "fall" (a violation and an unclean
  // completion) or "unverified" (a completion that says so).
  void night(date::year_month_day d, std::string_view verdict) {
    const std::string name = time::format_date(d);
    append("window_started", utc(d, 21), {{"night", name}});
    if (verdict == "fall") {
      append("violation", utc(d, 23), {{"app_id", "com.example.game"}, {"night", name}});
    }
    append(
        "window_completed", utc(next_day(d), 6),
        {{"clean", verdict != "fall"}, {"unverified", verdict == "unverified"}, {"night", name}});
  }

  // One hourly usage row.
  void usage(time::Instant hour, std::string_view app_id, std::uint32_t active_seconds) {
    auto stmt = log.connection().prepare(
        "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
        "VALUES (?1, ?2, 'UTC', ?3, 0)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, time::utc_rfc3339_z(hour)).has_value());
    ASSERT_TRUE(stmt->bind_text(2, app_id).has_value());
    ASSERT_TRUE(stmt->bind_int64(3, active_seconds).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }

  void write(std::string_view name, std::string_view text) const {
    auto ok = util::write_file_atomic(data_dir / name, text);
    ASSERT_TRUE(ok.has_value()) << ok.error();
  }

  void session(const credentials::SessionCreds& s) const {
    auto text = credentials::file_text({.session = s, .device = std::nullopt});
    ASSERT_TRUE(text.has_value());
    write(credentials::kCredentialsFile, *text);
  }

  void cache(const server_nights::ServerNightsCache& c) const {
    write(server_nights::kServerNightsFile, server_nights::to_json_string(c));
  }
};

}  // namespace lumenwick::read_test
