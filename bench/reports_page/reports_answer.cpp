// The native side of the reports page benchmark: get_reports_data's answer for 150 days, built
// and written as JSON exactly as the command does, once per line read from standard input.
//
//   bench_reports_answer
//
// Generates 150 nights (about fifty event rows each, as the driver writes them) and their
// hourly usage (a working day of several applications) into a temporary "events.db". Then, for
// every line read, it builds the reports data for 150 days, writes it as JSON, and prints one
// line: the milliseconds that took, a space, and the JSON text. run.mjs alternates these
// answers with the page's draws of them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "generated_nights.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/reports/reports_data.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace {

using namespace lumenwick;
using bench_support::die;
using std::chrono::hours;

constexpr std::uint32_t kDays = 150;
const char* const kApps[] = {"com.microsoft.VSCode",      "com.todesktop.230313mzl4w4u92",
                             "com.apple.Terminal",        "com.googlecode.iterm2",
                             "com.github.GitHubClient",   "com.tinyapp.TablePlus",
                             "com.docker.docker",         "com.figma.Desktop",
                             "com.tinyspeck.slackmacgap", "org.mozilla.firefox",
                             "com.postmanlabs.mac",       "dev.warp.Warp-Stable"};

class Zones final : public time::TimeZoneSource {
 public:
  std::string current_zone_name() const override { return bench_support::kZone; }
};

}  // namespace

int main() {
  const auto dir = bench_support::make_temp_dir("lumenwick-bench-reports-answer");
  auto zone = time::Zone::find(bench_support::kZone);
  if (!zone) die(zone.error());
  const date::sys_days last_day{date::year{2025} / date::month{3} / date::day{5}};
  const int nights = static_cast<int>(kDays) + 3;
  const date::year_month_day first_night{last_day - date::days{nights}};
  const time::Instant now = zone->from_local(date::year_month_day{last_day}, hours(16));
  {
    auto log = event_log::EventLog::open(dir / "events.db");
    if (!log) die("open: " + log.error().to_string());
    if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
    auto insert = log->connection().prepare(
        "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
        "VALUES (?1, ?2, ?3, ?4, 1)");
    if (!insert) die("prepare: " + insert.error().to_string());
    std::size_t events = 0;
    for (int n = 0; n <= nights; ++n) {
      const date::year_month_day day{date::sys_days{first_night} + date::days{n}};
      if (n < nights) bench_support::write_night(*log, *zone, day, n, events);
      // A working day from 08:00 to 01:00 the next morning, up to four applications an hour.
      const int last_hour = n == nights ? 16 : 25;
      for (int h = 8; h < last_hour; ++h) {
        const time::Instant hour = zone->from_local(day, hours(h));
        for (int a = 0; a < 4; ++a) {
          insert->reset();
          (void)insert->bind_text(1, time::utc_rfc3339_z(hour));
          (void)insert->bind_text(2, kApps[(n + h + a * 3) % 12]);
          (void)insert->bind_text(3, bench_support::kZone);
          (void)insert->bind_int64(4, 300 + (n * 7 + h * 13 + a * 101) % 3300);
          if (auto r = insert->run(); !r) die("usage: " + r.error().to_string());
        }
      }
    }
    if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
  }

  auto opened = event_log::EventLog::open(dir / "events.db");
  if (!opened) die("open: " + opened.error().to_string());
  const Zones zones;
  const driver::ConfigPayload config;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto start = std::chrono::steady_clock::now();
    auto data = reports::reports_data_from(dir, config, *opened, kDays, now, zones);
    if (!data) die("reports: " + data.error());
    const std::string text = reports::reports_data_json(*data).dump();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::cout << took.count() << ' ' << text << '\n' << std::flush;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
