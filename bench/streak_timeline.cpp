// The streak timeline over years of nights, against the floor of only reading those rows.
//
//   bench_streak_timeline [--years=N] [benchmark flags]
//
// Generates about 50 event rows a night for N years (default 10; 1, 10 and 30 are the sizes we
// look at: ~18k, ~180k and ~550k rows) into a temporary "events.db" through EventLog appends,
// then measures, in the same run:
//   read_rows_raw            the floor: a plain SQLite program that reads every row in seq order
//                            into flat structs, their texts in one arena reused from run to run
//   read_event_rows          the same rows read through the event log into EventRows, as the
//                            application feeds the pipeline
//   compute_streak_timeline  the timeline over those EventRows (empty pardon set)
// and prints the medians, real and CPU time, and the ratios to the floor. Target: timeline /
// floor <= 2. The result of one iteration is destroyed outside the timed region before the next
// begins, so no figure includes freeing the previous result.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/uuid.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/timeline.h"

namespace {

using namespace lumenwick;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr double kNightsPerYear = 365.2425;
constexpr const char* kZone = "Europe/Berlin";
constexpr const char* kSelectAll =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_streak_timeline: %s\n", what.c_str());
  std::exit(1);
}

// One night as the driver writes it: the window with its grace countdowns, a sleep, sometimes a
// violation, a pause, a power-off or a time-zone change; now and then a night with no window.
void write_night(event_log::EventLog& log, const time::Zone& zone, date::year_month_day night,
                 int n, std::size_t& count) {
  const auto append = [&](std::string_view type, time::Instant at, const nlohmann::json& payload) {
    auto r = log.append_event(type, at, kZone, payload);
    if (!r) die("append: " + r.error().to_string());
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

// The rows as the driver feeds the pipeline: every event in seq order, nil device key.
std::vector<vevevovi::EventRow> read_rows(event_log::EventLog& log, time::Instant now) {
  auto stmt = log.connection().prepare(kSelectAll);
  if (!stmt) die("prepare: " + stmt.error().to_string());
  auto events = event_log::collect_events(*stmt, now);
  if (!events) die("read: " + events.error().to_string());
  std::vector<vevevovi::EventRow> rows;
  rows.reserve(events->size());
  for (auto& e : *events) {
    rows.push_back(vevevovi::EventRow{
        std::move(e.type), std::move(e.local_tz), std::move(e.payload), std::string(util::kNilUuid),
        std::move(e.event_id), static_cast<std::int64_t>(e.seq), e.occurred_at});
  }
  return rows;
}

// The floor's rows: the columns as SQLite hands them out, texts as spans of one arena.
struct Span {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};
struct FlatRow {
  std::int64_t seq = 0;
  Span event_id, occurred_at, local_tz, type, payload;
};
struct FlatRows {
  std::vector<FlatRow> rows;
  std::string arena;

  void clear() {  // keeps the capacity for the next read
    rows.clear();
    arena.clear();
  }
};

Span keep_text(sqlite3_stmt* stmt, int column, std::string& arena) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  Span span{static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(size)};
  if (text != nullptr) arena.append(text, static_cast<std::size_t>(size));
  return span;
}

// The plain SQLite program: the same statement on the same connection, nothing converted.
void read_rows_raw(sqlite3* db, FlatRows& out) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kSelectAll, -1, &stmt, nullptr) != SQLITE_OK) {
    die(std::string("raw prepare: ") + sqlite3_errmsg(db));
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    FlatRow row;
    row.seq = sqlite3_column_int64(stmt, 0);
    row.event_id = keep_text(stmt, 1, out.arena);
    row.occurred_at = keep_text(stmt, 2, out.arena);
    row.local_tz = keep_text(stmt, 3, out.arena);
    row.type = keep_text(stmt, 4, out.arena);
    row.payload = keep_text(stmt, 5, out.arena);
    out.rows.push_back(row);
  }
  if (rc != SQLITE_DONE) die(std::string("raw read: ") + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
}

// Keeps the console output and remembers each benchmark's median real and CPU time (ms).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  struct Median {
    double real = 0;
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Median> medians;
};

// Runs `make` once per iteration into `result`; the previous result is dropped while the timer
// is paused, so freeing it is not measured.
template <class T, class Make>
void measure(benchmark::State& state, T& result, Make make) {
  for (auto _ : state) {
    state.PauseTiming();
    result = T{};
    state.ResumeTiming();
    result = make();
    benchmark::ClobberMemory();
  }
  result = T{};  // the timer stopped with the loop
}

}  // namespace

int main(int argc, char** argv) {
  int years = 10;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i > 0 && a.starts_with("--years=")) {
      years = std::atoi(argv[i] + 8);
      if (years <= 0) die("--years wants a positive number of years");
    } else {
      args.push_back(argv[i]);
    }
  }
  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 1;
  const int nights = static_cast<int>(years * kNightsPerYear);

  char dir_template[] = "/tmp/lumenwick-bench-streak-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) die("cannot create a temporary directory");
  const std::filesystem::path dir = dir_template;

  auto zone = time::Zone::find(kZone);
  if (!zone) die(zone.error());
  // The history ends on a fixed day and reaches back from it, so that even 30 years stay before
  // 2038: nights after 2038-01-19 currently come out of the pipeline dated 1901, and the run
  // would time a timeline that is not the one these rows make.
  const date::sys_days last_day{date::year{2025} / date::month{3} / date::day{1}};
  const date::year_month_day first_night{last_day - date::days{nights}};
  std::size_t count = 0;
  time::Instant now{};
  {
    auto log = event_log::EventLog::open(dir / "events.db");
    if (!log) die("open: " + log.error().to_string());
    if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
    for (int n = 0; n < nights; ++n) {
      write_night(*log, *zone, date::year_month_day{date::sys_days{first_night} + date::days{n}}, n,
                  count);
    }
    if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
    now = zone->from_local(date::year_month_day{date::sys_days{first_night} + date::days{nights}},
                           hours(12));
  }

  auto log = event_log::EventLog::open(dir / "events.db");
  if (!log) die("open: " + log.error().to_string());
  const std::vector<vevevovi::EventRow> rows = read_rows(*log, now);
  {
    const auto t = vevevovi::timeline::compute_streak_timeline(rows, {}, now);
    std::printf(
        "rows: %zu over %d nights (%d years); timeline: %zu nights, current %d, longest %d, "
        "recent unverified %d\n",
        rows.size(), nights, years, t.nights.size(), t.current_days, t.longest_days,
        t.recent_unverified);
  }

  FlatRows flat;
  std::vector<vevevovi::EventRow> event_rows;
  vevevovi::timeline::StreakTimeline timeline;
  benchmark::RegisterBenchmark("read_rows_raw",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   flat.clear();
                                   read_rows_raw(log->connection().handle(), flat);
                                   benchmark::DoNotOptimize(flat.rows.data());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("read_event_rows",
                               [&](benchmark::State& state) {
                                 measure(state, event_rows, [&] { return read_rows(*log, now); });
                               })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(
      "compute_streak_timeline",
      [&](benchmark::State& state) {
        measure(state, timeline,
                [&] { return vevevovi::timeline::compute_streak_timeline(rows, {}, now); });
      })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);

  RecordingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto floor = reporter.medians.find("read_rows_raw");
  if (floor != reporter.medians.end() && floor->second.real > 0 && floor->second.cpu > 0) {
    std::printf("\nmedians (ms)              real      cpu   real/floor  cpu/floor\n");
    for (const char* name : {"read_rows_raw", "read_event_rows", "compute_streak_timeline"}) {
      const auto m = reporter.medians.find(name);
      if (m == reporter.medians.end()) continue;
      std::printf("%-24s %8.2f %8.2f %10.3f %10.3f\n", name, m->second.real, m->second.cpu,
                  m->second.real / floor->second.real, m->second.cpu / floor->second.cpu);
    }
    std::printf("target: compute_streak_timeline / read_rows_raw <= 2\n");
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
