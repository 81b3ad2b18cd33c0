// The reports data and the week's usage summary on three years of history, each against the
// floor of reading the same rows with the plain SQLite C API, in one run.
//
//   bench_read_models [benchmark flags]
//
// Generates three years of nights (about fifty event rows each, as the driver writes them) and
// of hourly usage (a working day of several applications) into a temporary "events.db", then
// measures:
//   reports_data/150d   reports_data_from for 150 days (the span's usage rows and events, the
//                       application names and, for the streak, the whole event log)
//   reports_raw/150d    the same four statements stepped into flat rows, nothing converted
//   usage_summary       the week card's summary through a driver handle's reading connection
//                       (names already in app_names, as after the first call)
//   usage_raw           the week's usage rows and the ten name look-ups, stepped into flat rows
// and prints the medians and the ratios. Target: both ratios <= 3.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "generated_nights.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/reports/reports_data.h"
#include "lumenwick/reports/usage_summary.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace {

using namespace lumenwick;
using bench_support::die;
using std::chrono::hours;

constexpr int kYears = 3;
constexpr std::uint32_t kDays = 150;
const char* const kApps[] = {"com.microsoft.VSCode", "com.google.Chrome",
                             "com.apple.Terminal",   "com.tinyspeck.slackmacgap",
                             "com.spotify.client",   "org.mozilla.firefox",
                             "com.apple.mail",       "com.figma.Desktop",
                             "com.apple.Notes",      "us.zoom.xos",
                             "com.apple.Music",      "com.valvesoftware.steam"};

class Zones final : public time::TimeZoneSource {
 public:
  std::string current_zone_name() const override { return bench_support::kZone; }
};

class NoNames final : public platform::AppNameResolver {
 public:
  std::optional<std::string> display_name(std::string_view) const override { return std::nullopt; }
};

// Rows as SQLite hands them out: every column's bytes appended to one arena.
struct Flat {
  std::string arena;
  std::vector<std::uint32_t> ends;
  void clear() {
    arena.clear();
    ends.clear();
  }
};

void step_into(sqlite3* db, std::string_view sql, const std::vector<std::string>& binds,
               Flat& out) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    die(std::string("raw prepare: ") + sqlite3_errmsg(db));
  }
  for (std::size_t i = 0; i < binds.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].data(),
                      static_cast<int>(binds[i].size()), SQLITE_STATIC);
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(stmt);
    for (int c = 0; c < n; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
        const auto v = sqlite3_column_int64(stmt, c);
        out.arena.append(reinterpret_cast<const char*>(&v), sizeof v);
      } else {
        const auto* text = sqlite3_column_text(stmt, c);
        out.arena.append(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
      out.ends.push_back(static_cast<std::uint32_t>(out.arena.size()));
    }
  }
  if (rc != SQLITE_DONE) die(std::string("raw step: ") + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
}

constexpr std::string_view kSpanEvents =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events "
    "WHERE occurred_at >= ?1 AND occurred_at <= ?2 ORDER BY seq ASC";
constexpr std::string_view kAllEvents =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC";
constexpr std::string_view kNameOf = "SELECT display_name FROM app_names WHERE app_id = ?1";

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const auto dir = bench_support::make_temp_dir("lumenwick-bench-read-models");
  auto zone = time::Zone::find(bench_support::kZone);
  if (!zone) die(zone.error());
  const date::sys_days last_day{date::year{2025} / date::month{3} / date::day{5}};  // a Wednesday
  const int nights = static_cast<int>(kYears * 365.2425);
  const date::year_month_day first_night{last_day - date::days{nights}};
  const time::Instant now = zone->from_local(date::year_month_day{last_day}, hours(12));
  std::size_t events = 0;
  std::size_t usage_rows = 0;
  {
    auto log = event_log::EventLog::open(dir / "events.db");
    if (!log) die("open: " + log.error().to_string());
    if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
    auto insert = log->connection().prepare(
        "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
        "VALUES (?1, ?2, ?3, ?4, 1)");
    if (!insert) die("prepare: " + insert.error().to_string());
    for (int n = 0; n <= nights; ++n) {
      const date::year_month_day day{date::sys_days{first_night} + date::days{n}};
      if (n < nights) bench_support::write_night(*log, *zone, day, n, events);
      // A working day from 08:00 to 01:00 the next morning, four applications an hour.
      for (int h = 8; h < 25; ++h) {
        const time::Instant hour = zone->from_local(day, hours(h));
        for (int a = 0; a < 4; ++a) {
          insert->reset();
          (void)insert->bind_text(1, time::utc_rfc3339_z(hour));
          (void)insert->bind_text(2, kApps[(n + h + a * 3) % 12]);
          (void)insert->bind_text(3, bench_support::kZone);
          (void)insert->bind_int64(4, 300 + (n * 7 + h * 13 + a * 101) % 3300);
          if (auto r = insert->run(); !r) die("usage: " + r.error().to_string());
          ++usage_rows;
        }
      }
    }
    for (const char* app : kApps) (void)log->upsert_app_name(app, std::string(app) + " app", now);
    if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
  }

  auto opened = event_log::EventLog::open(dir / "events.db");
  if (!opened) die("open: " + opened.error().to_string());
  event_log::EventLog& log = *opened;
  const Zones zones;
  const NoNames no_names;
  driver::ConfigPayload config;
  auto shared = std::make_shared<util::Guarded<driver::SharedState>>(
      driver::initial_shared_state(config::Config{}));
  const driver::Driver handle(util::channel<driver::DriverCommand>().first, shared, dir);
  reports::NameCache cache;

  // What each side reads.
  const std::int64_t span_back = std::int64_t{kDays} * 86400 + 172800;
  const std::vector<std::string> event_bounds = {
      time::rfc3339_offset(now - std::chrono::seconds(span_back)),
      time::rfc3339_offset(now + std::chrono::seconds(7200))};
  const std::vector<std::string> usage_bounds = {
      time::utc_rfc3339_z(now - std::chrono::seconds(span_back)),
      time::utc_rfc3339_z(now + std::chrono::seconds(7200))};
  const auto today = zone->local_date(now);
  const int since_monday = time::weekday_monday0(today);
  const std::vector<std::string> week_bounds = {
      time::utc_rfc3339_z(now - std::chrono::seconds((since_monday + 1) * 86400)),
      time::utc_rfc3339_z(now + std::chrono::seconds(3600))};

  {
    auto data = reports::reports_data_from(dir, config, log, kDays, now, zones);
    if (!data) die("reports: " + data.error());
    auto summary = reports::usage_summary(handle, zones, now, no_names, cache);
    if (!summary) die("summary: " + summary.error());
    std::printf(
        "%zu events, %zu usage rows over %d years; reports: %zu nights, %zu usage hours, streak "
        "%u; summary: %zu days, %zu apps\n",
        events, usage_rows, kYears, data->nights.size(), data->usage_hours.size(),
        data->streak_current_days, summary->days.size(), summary->top_apps.size());
  }

  Flat flat;
  const auto reg = [](const char* name, auto f) {
    benchmark::RegisterBenchmark(name, f)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  reg("reports_raw/150d", [&](benchmark::State& state) {
    for (auto _ : state) {
      flat.clear();
      sqlite3* db = log.connection().handle();
      step_into(db, event_log::sql::kUsageBetween, usage_bounds, flat);
      step_into(db, kSpanEvents, event_bounds, flat);
      step_into(db, event_log::sql::kAllAppNames, {}, flat);
      step_into(db, kAllEvents, {}, flat);
      benchmark::DoNotOptimize(flat.arena.data());
    }
  });
  std::optional<reports::ReportsData> data;
  reg("reports_data/150d", [&](benchmark::State& state) {
    bench_support::measure(state, data, [&]() -> std::optional<reports::ReportsData> {
      auto r = reports::reports_data_from(dir, config, log, kDays, now, zones);
      if (!r) die("reports: " + r.error());
      return std::move(*r);
    });
  });
  reg("usage_raw", [&](benchmark::State& state) {
    for (auto _ : state) {
      flat.clear();
      sqlite3* db = log.connection().handle();
      step_into(db, event_log::sql::kUsageBetween, week_bounds, flat);
      for (int i = 0; i < 10; ++i) step_into(db, kNameOf, {kApps[i]}, flat);
      benchmark::DoNotOptimize(flat.arena.data());
    }
  });
  std::optional<usage_summary::UsageSummary> summary;
  reg("usage_summary", [&](benchmark::State& state) {
    bench_support::measure(state, summary, [&]() -> std::optional<usage_summary::UsageSummary> {
      auto s = reports::usage_summary(handle, zones, now, no_names, cache);
      if (!s) die("summary: " + s.error());
      return std::move(*s);
    });
  });

  bench_support::RecordingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto ratio = [&](const char* what, const char* floor) {
    const auto* m = reporter.find(what);
    const auto* f = reporter.find(floor);
    if (m == nullptr || f == nullptr || f->real <= 0) return;
    std::printf(
        "%-18s median %8.3f ms real %8.3f ms cpu; %-16s %8.3f ms real; ratio %.2f real, "
        "%.2f cpu\n",
        what, m->real, m->cpu, floor, f->real, m->real / f->real, m->cpu / f->cpu);
  };
  std::printf("\n");
  ratio("reports_data/150d", "reports_raw/150d");
  ratio("usage_summary", "usage_raw");
  std::printf("target: both ratios <= 3\n");

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
