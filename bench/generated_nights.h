#pragma once
// The nights the benchmarks generate: about fifty event rows a night, as the driver writes them.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"

namespace bench_support {

inline constexpr const char* kZone = "Europe/Berlin";

// One night as the driver writes it: the window with its grace countdowns, a sleep, sometimes a
// violation, a pause, a power-off or a time-zone change; now and then a night with no window.
inline void write_night(lumenwick::event_log::EventLog& log, const lumenwick::time::Zone& zone,
                        date::year_month_day night, int n, std::size_t& count) {
  using namespace lumenwick;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const auto append = [&](std::string_view type, time::Instant at, const nlohmann::json& payload) {
    auto r = log.append_event(type, at, kZone, payload);
    if (!r) bench_support::die("append: " + r.error().to_string());
    ++count;
  };
  const date::year_month_day next{date::sys_days{night} + date::days{1}};
  const time::Instant start = zone.from_local(night, hours(21));
  const time::Instant end = zone.from_local(next, hours(6));
  const std::string night_text = time::format_date(night);

  if (n % 97 == 96) {  // the computer stayed off
    append("agent_started", zone.from_local(next, hours(9)), nlohmann::json::object());
    return;
  }
  if (n % 5 == 0) append("agent_started", start - minutes(30), nlohmann::json::object());
  if (n % 31 == 0) append("config_changed", start - minutes(20), nlohmann::json::object());
  if (n % 7 == 3) append("pause_used", start - minutes(10), {{"night", night_text}});
  append("window_started", start,
         {{"night", night_text},
          {"planned_end", time::rfc3339_offset(end)},
          {"window", "21:00-06:00"}});
  const bool fall = n % 10 == 4;
  for (int g = 0; g < 23; ++g) {
    const time::Instant at = start + minutes(5 + g * 11);
    append("grace_started", at, {{"app_id", "com.microsoft.VSCode"}, {"grace_seconds_given", 300}});
    if (fall && g == 22) {
      append("violation", at + seconds(300),
             {{"app_id", "com.microsoft.VSCode"},
              {"foreground_seconds", 301},
              {"grace_seconds_given", 300},
              {"window_start_local", "21:00"}});
    } else {
      append("grace_resolved", at + seconds(40 + g), nlohmann::json::object());
    }
  }
  if (n % 53 == 0) {
    append("tz_changed", start + hours(5), {{"from", kZone}, {"in_window", true}, {"to", kZone}});
  }
  const time::Instant sleep_from = start + hours(5) + minutes(10);
  const time::Instant sleep_to = sleep_from + hours(2);
  append("monitoring_gap", sleep_to,
         {{"from", time::rfc3339_offset(sleep_from)},
          {"kind", "slept"},
          {"slept_seconds", 7200},
          {"to", time::rfc3339_offset(sleep_to)}});
  if (n % 30 == 11) {
    const time::Instant off_from = end - hours(1);
    append("monitoring_gap", off_from + minutes(10),
           {{"from", time::rfc3339_offset(off_from)},
            {"kind", "powered_off"},
            {"slept_seconds", 0},
            {"to", time::rfc3339_offset(off_from + minutes(10))}});
  }
  append("window_completed", end,
         {{"clean", !fall}, {"ended", "normal"}, {"locked_seconds", 1200}, {"unverified", false}});
  if (n % 5 == 0) append("agent_stopped", end + hours(2), nlohmann::json::object());
}

}  // namespace bench_support
