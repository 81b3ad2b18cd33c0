// The streak's reading of the event log and its timeline over years of nights, against the floor
// of only reading those rows, at several sizes in one run.
//
//   bench_streak_timeline [--years=1,10,30] [--baseline] [benchmark flags]
//
// For each size, generates about 50 event rows a night (the default sizes give ~18k, ~180k and
// ~540k rows) into a temporary "events.db" through EventLog appends, then measures, in the same
// run:
//   raw_floor/<N>y      a plain SQLite program that reads every row in seq order into flat
//                       structs, their texts in one arena reused from run to run
//   read_log_rows/<N>y  the streak's reading: the same statement into the pipeline's table, sized
//                       from the row count that the driver's pass has already taken to see
//                       whether the log changed (so, as in the driver, no count of its own)
//   timeline/<N>y       compute_streak_timeline over that table (empty pardon set)
//   streak/<N>y         both in a row: what the driver pays to recompute the streak
// and with --baseline also the reading the application had before (every row through
// collect_events into EventRows, payloads parsed into JSON trees) and the timeline over those:
//   event_rows/<N>y, event_rows_timeline/<N>y
// Then it prints per size the medians, real and CPU time, the ratios to the floor, the time per
// row, and the peak of live C++ heap bytes of one run of each (SQLite's own memory is bounded by
// its page cache and printed apart). Target: streak / raw_floor <= 2, with time and memory per row
// flat across the sizes. The result of one iteration is destroyed outside the timed region before
// the next begins, so no figure includes freeing the previous result.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "generated_nights.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/uuid.h"
#include "lumenwick/vevevovi/log_rows.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/timeline.h"

namespace {

using namespace lumenwick;
using bench_support::die;
using bench_support::kZone;
using bench_support::write_night;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr double kNightsPerYear = 365.2425;

// The rows as the application read them before: every event in seq order, nil device key.
std::vector<vevevovi::EventRow> read_event_rows(event_log::EventLog& log, time::Instant now) {
  auto stmt = log.connection().prepare(vevevovi::kSelectLogRows);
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

// The streak's reading, given the row count the driver's pass took.
vevevovi::StreakRows read_log_rows(event_log::EventLog& log, time::Instant now,
                                   std::uint64_t count) {
  auto stmt = log.connection().prepare(vevevovi::kSelectLogRows);
  if (!stmt) die("prepare: " + stmt.error().to_string());
  auto rows = vevevovi::read_log_rows(*stmt, now, count);
  if (!rows) die("read: " + rows.error().to_string());
  return std::move(*rows);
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
  if (sqlite3_prepare_v2(db, vevevovi::kSelectLogRows.data(),
                         static_cast<int>(vevevovi::kSelectLogRows.size()), &stmt,
                         nullptr) != SQLITE_OK) {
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

// One generated history and what is measured on it.
struct Size {
  int years = 0;
  std::filesystem::path dir;
  std::optional<event_log::EventLog> log;
  time::Instant now{};
  std::size_t rows = 0;
  std::uint64_t counted = 0;  // the log's count of rows, as the driver's pass takes it
  std::map<std::string, std::int64_t> peak;  // benchmark -> peak live heap bytes of one run
  std::int64_t sqlite_peak = 0;              // SQLite's own high-water mark while reading

  std::string name(std::string_view what) const { return fmt::format("{}/{}y", what, years); }
};

// Writes `years` of nights ending on a fixed day into a fresh "events.db".
void generate(Size& size) {
  const int nights = static_cast<int>(size.years * kNightsPerYear);
  size.dir = bench_support::make_temp_dir("lumenwick-bench-streak");
  auto zone = time::Zone::find(kZone);
  if (!zone) die(zone.error());
  // The history ends on a fixed day and reaches back from it.
  const date::sys_days last_day{date::year{2025} / date::month{3} / date::day{1}};
  const date::year_month_day first_night{last_day - date::days{nights}};
  std::size_t count = 0;
  {
    auto log = event_log::EventLog::open(size.dir / "events.db");
    if (!log) die("open: " + log.error().to_string());
    if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
    for (int n = 0; n < nights; ++n) {
      write_night(*log, *zone, date::year_month_day{date::sys_days{first_night} + date::days{n}}, n,
                  count);
    }
    if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
  }
  size.now = zone->from_local(date::year_month_day{last_day}, hours(12));
  auto log = event_log::EventLog::open(size.dir / "events.db");
  if (!log) die("open: " + log.error().to_string());
  size.log.emplace(std::move(*log));
  size.rows = count;
  const auto counted = size.log->count_events();
  if (!counted) die("count: " + counted.error().to_string());
  size.counted = *counted;
}

// Runs `f` once outside any timing and keeps the peak of live heap bytes it reached.
template <class F>
void record_peak(Size& size, const std::string& name, F f) {
  const bench_support::HeapPeak peak;
  f();
  size.peak[name] = peak.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> years_list = {1, 10, 30};
  bool baseline = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i > 0 && a.starts_with("--years=")) {
      years_list.clear();
      std::string list(a.substr(8));
      for (std::size_t pos = 0; pos <= list.size();) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        const int y = std::atoi(list.substr(pos, comma - pos).c_str());
        if (y <= 0) die("--years wants positive numbers of years, separated by commas");
        years_list.push_back(y);
        pos = comma + 1;
      }
    } else if (i > 0 && a == "--baseline") {
      baseline = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 1;

  std::vector<std::unique_ptr<Size>> sizes;
  for (int years : years_list) {
    auto size = std::make_unique<Size>();
    size->years = years;
    generate(*size);
    sizes.push_back(std::move(size));
  }

  // What each benchmark keeps between iterations.
  FlatRows flat;
  vevevovi::StreakRows table;
  vevevovi::timeline::StreakTimeline timeline;
  std::vector<vevevovi::EventRow> event_rows;

  for (auto& owned : sizes) {
    Size& size = *owned;
    event_log::EventLog& log = *size.log;
    const vevevovi::StreakRows rows = read_log_rows(log, size.now, size.counted);
    const auto t = vevevovi::timeline::compute_streak_timeline(rows, {}, size.now);
    std::printf("%d years: %zu rows; timeline: %zu nights, current %d, longest %d\n", size.years,
                rows.size(), t.nights.size(), t.current_days, t.longest_days);

    // One run of each for the memory figures.
    record_peak(size, size.name("raw_floor"), [&] {
      FlatRows fresh;
      read_rows_raw(log.connection().handle(), fresh);
    });
    sqlite3_int64 sqlite_base = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    record_peak(size, size.name("read_log_rows"),
                [&] { (void)read_log_rows(log, size.now, size.counted); });
    size.sqlite_peak = sqlite3_memory_highwater(0) - sqlite_base;
    record_peak(size, size.name("timeline"),
                [&] { (void)vevevovi::timeline::compute_streak_timeline(rows, {}, size.now); });
    record_peak(size, size.name("streak"), [&] {
      const auto read = read_log_rows(log, size.now, size.counted);
      (void)vevevovi::timeline::compute_streak_timeline(read, {}, size.now);
    });
    if (baseline) {
      record_peak(size, size.name("event_rows"), [&] { (void)read_event_rows(log, size.now); });
      const auto before = read_event_rows(log, size.now);
      record_peak(size, size.name("event_rows_timeline"),
                  [&] { (void)vevevovi::timeline::compute_streak_timeline(before, {}, size.now); });
    }

    const auto reg = [](const std::string& name, std::function<void(benchmark::State&)> f) {
      benchmark::RegisterBenchmark(name.c_str(), std::move(f))
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(7)
          ->ReportAggregatesOnly(true);
    };
    reg(size.name("raw_floor"), [&log, &flat](benchmark::State& state) {
      for (auto _ : state) {
        flat.clear();
        read_rows_raw(log.connection().handle(), flat);
        benchmark::DoNotOptimize(flat.rows.data());
      }
    });
    reg(size.name("read_log_rows"), [&log, &table, &size](benchmark::State& state) {
      bench_support::measure(state, table,
                             [&] { return read_log_rows(log, size.now, size.counted); });
    });
    // The timeline reads a table of its own, made once, so that it is timed alone.
    auto shared_rows =
        std::make_shared<vevevovi::StreakRows>(read_log_rows(log, size.now, size.counted));
    reg(size.name("timeline"), [shared_rows, &timeline, &size](benchmark::State& state) {
      bench_support::measure(state, timeline, [&] {
        return vevevovi::timeline::compute_streak_timeline(*shared_rows, {}, size.now);
      });
    });
    reg(size.name("streak"), [&log, &timeline, &size](benchmark::State& state) {
      bench_support::measure(state, timeline, [&] {
        return vevevovi::timeline::compute_streak_timeline(
            read_log_rows(log, size.now, size.counted), {}, size.now);
      });
    });
    if (baseline) {
      reg(size.name("event_rows"), [&log, &event_rows, &size](benchmark::State& state) {
        bench_support::measure(state, event_rows, [&] { return read_event_rows(log, size.now); });
      });
      auto before =
          std::make_shared<std::vector<vevevovi::EventRow>>(read_event_rows(log, size.now));
      reg(size.name("event_rows_timeline"), [before, &timeline, &size](benchmark::State& state) {
        bench_support::measure(state, timeline, [&] {
          return vevevovi::timeline::compute_streak_timeline(*before, {}, size.now);
        });
      });
    }
  }

  bench_support::RecordingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<std::string> names = {"raw_floor", "read_log_rows", "timeline", "streak"};
  if (baseline) {
    names.push_back("event_rows");
    names.push_back("event_rows_timeline");
  }
  for (const auto& owned : sizes) {
    const Size& size = *owned;
    const auto* floor = reporter.find(size.name("raw_floor"));
    if (floor == nullptr || floor->real <= 0 || floor->cpu <= 0) continue;
    std::printf("\n%d years, %zu rows (SQLite's own memory while reading: %.1f MB)\n", size.years,
                size.rows, static_cast<double>(size.sqlite_peak) / 1e6);
    std::printf("%-22s %9s %9s %10s %10s %9s %10s %9s\n", "median", "real ms", "cpu ms",
                "real/floor", "cpu/floor", "ns/row", "peak MB", "B/row");
    for (const auto& what : names) {
      const auto* m = reporter.find(size.name(what));
      if (m == nullptr) continue;
      const auto peak = size.peak.count(size.name(what)) ? size.peak.at(size.name(what)) : 0;
      std::printf("%-22s %9.2f %9.2f %10.3f %10.3f %9.1f %10.1f %9.1f\n", what.c_str(), m->real,
                  m->cpu, m->real / floor->real, m->cpu / floor->cpu,
                  m->real * 1e6 / static_cast<double>(size.rows), static_cast<double>(peak) / 1e6,
                  static_cast<double>(peak) / static_cast<double>(size.rows));
    }
  }
  std::printf("\ntarget: streak / raw_floor <= 2, ns/row and B/row flat across the sizes\n");

  for (auto& owned : sizes) {
    owned->log.reset();
    std::error_code ec;
    std::filesystem::remove_all(owned->dir, ec);
  }
  return 0;
}
