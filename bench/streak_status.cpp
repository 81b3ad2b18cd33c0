// The status-bar streak after one appended row, worked out from the kept timeline against the
// whole-log computation, at several sizes in one run.
//
//   taskset -c 0,1 bench_streak_status [--years=1,10,30] [--rounds=15] [--trace=N]
//
// For each size, generates about 50 event rows a night (bench/generated_nights.h) into a temporary
// "events.db", then runs rounds in which each of the two is measured once, in turn (the one that
// goes first alternates from round to round), each after one row of its own was appended:
//   kept      tray_streak with the driver's TimelineCache (warmed by one computation first)
//   whole     tray_streak without it: every row read and the timeline worked out again
//   floor     reading the one new row: the statement over the rows after the last sequence number
// The row count the driver's pass takes anyway is taken before each measurement, outside it. The
// two streaks must agree in every round. Printed per size: medians of real and thread CPU time,
// kept / floor and whole / kept. Target: kept <= 2 ms at 30 years, flat across the sizes.
//
// --trace=N runs the whole-log computation N times more at the largest size, back to back, and
// prints per run real and CPU time and the minor page faults it took. A run whose tables (about
// 45 MB at 30 years) land on pages the process already holds takes almost none; one whose pages
// glibc gave back to the system in between (its heap trimmed after the previous run freed them)
// faults each page in again, which is where the spread of the whole-log figure comes from. The
// runs are then repeated with the heap never trimmed (M_TRIM_THRESHOLD raised), for comparison.

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "generated_nights.h"
#include "lumenwick/driver/publication.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/timeline_cache.h"

namespace {

using namespace lumenwick;
using bench_support::die;
using bench_support::kZone;
using std::chrono::hours;
using std::chrono::seconds;

constexpr double kNightsPerYear = 365.2425;

double now_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Sample {
  double real = 0;
  double cpu = 0;
};

template <class F>
Sample timed(F f) {
  const double r0 = now_ms(CLOCK_MONOTONIC);
  const double c0 = now_ms(CLOCK_THREAD_CPUTIME_ID);
  f();
  return {now_ms(CLOCK_MONOTONIC) - r0, now_ms(CLOCK_THREAD_CPUTIME_ID) - c0};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> real, cpu;
  void add(Sample s) {
    real.push_back(s.real);
    cpu.push_back(s.cpu);
  }
};

struct Size {
  int years = 0;
  std::filesystem::path dir;
  std::optional<event_log::EventLog> log;
  time::Instant now{};
  time::Instant next_row{};
  std::size_t rows = 0;
  Series kept, whole, floor;
};

void generate(Size& size) {
  const int nights = static_cast<int>(size.years * kNightsPerYear);
  size.dir = bench_support::make_temp_dir("lumenwick-bench-status");
  auto zone = time::Zone::find(kZone);
  if (!zone) die(zone.error());
  const date::sys_days last_day{date::year{2025} / date::month{3} / date::day{1}};
  const date::year_month_day first_night{last_day - date::days{nights}};
  std::size_t count = 0;
  auto log = event_log::EventLog::open(size.dir / "events.db");
  if (!log) die("open: " + log.error().to_string());
  if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
  for (int n = 0; n < nights; ++n) {
    bench_support::write_night(
        *log, *zone, date::year_month_day{date::sys_days{first_night} + date::days{n}}, n, count);
  }
  if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
  size.log.emplace(std::move(*log));
  size.rows = count;
  // Noon of the day after the last night; the appended rows come during that day.
  size.now = zone->from_local(date::year_month_day{last_day}, hours(12));
  size.next_row = size.now - hours(1);
}

std::uint64_t append_one(Size& size) {
  size.next_row += seconds(1);
  auto r = size.log->append_event("grace_resolved", size.next_row, kZone, nlohmann::json::object());
  if (!r) die("append: " + r.error().to_string());
  auto count = size.log->count_events();
  if (!count) die("count: " + count.error().to_string());
  return *count;
}

// The floor: the statement the kept timeline runs for the new rows, stepped to its end.
void read_new_rows(event_log::EventLog& log, std::int64_t after) {
  auto stmt = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events WHERE seq > ?1 "
      "ORDER BY seq ASC");
  if (!stmt) die("prepare: " + stmt.error().to_string());
  if (!stmt->bind_int64(1, after)) die("bind");
  for (;;) {
    auto more = stmt->step();
    if (!more) die("step: " + more.error().to_string());
    if (!*more) break;
    benchmark::DoNotOptimize(stmt->column_text_view(5));
  }
}

void trace_whole(Size& size, int runs, const char* how) {
  std::printf("\nthe whole-log computation, %d runs in a row at %d years (%zu rows), %s\n", runs,
              size.years, size.rows, how);
  std::printf("%4s %9s %9s %9s\n", "run", "real ms", "cpu ms", "minflt");
  for (int i = 0; i < runs; ++i) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto count = size.log->count_events();
    std::optional<std::uint32_t> streak;
    const Sample s = timed([&] {
      streak =
          driver::tray_streak(size.dir, *size.log, time::Zone::utc(), size.now, count.value_or(0));
    });
    getrusage(RUSAGE_THREAD, &after);
    std::printf("%4d %9.1f %9.1f %9ld\n", i + 1, s.real, s.cpu, after.ru_minflt - before.ru_minflt);
    benchmark::DoNotOptimize(streak);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> years_list = {1, 10, 30};
  int rounds = 15;
  int trace = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--years=")) {
      years_list.clear();
      std::string list(a.substr(8));
      for (std::size_t pos = 0; pos <= list.size();) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        const int y = std::atoi(list.substr(pos, comma - pos).c_str());
        if (y <= 0) die("--years wants positive numbers of years, separated by commas");
        years_list.push_back(y);
        pos = comma + 1;
      }
    } else if (a.starts_with("--rounds=")) {
      rounds = std::max(1, std::atoi(std::string(a.substr(9)).c_str()));
    } else if (a.starts_with("--trace=")) {
      trace = std::max(0, std::atoi(std::string(a.substr(8)).c_str()));
    } else {
      die("unknown argument: " + std::string(a));
    }
  }

  std::vector<std::unique_ptr<Size>> sizes;
  for (int years : years_list) {
    auto size = std::make_unique<Size>();
    size->years = years;
    generate(*size);
    std::printf("%d years: %zu rows\n", years, size->rows);
    std::fflush(stdout);
    sizes.push_back(std::move(size));
  }

  for (auto& owned : sizes) {
    Size& size = *owned;
    vevevovi::timeline::TimelineCache cache;
    const auto kept_streak = [&](std::uint64_t count) {
      return driver::tray_streak(size.dir, *size.log, time::Zone::utc(), size.now, count, &cache);
    };
    const auto whole_streak = [&](std::uint64_t count) {
      return driver::tray_streak(size.dir, *size.log, time::Zone::utc(), size.now, count);
    };
    (void)kept_streak(append_one(size));  // the first computation reads the whole log
    std::size_t incremental = 0;
    for (int r = 0; r < rounds; ++r) {
      std::optional<std::uint32_t> a, b;
      const auto run_kept = [&] {
        const auto count = append_one(size);
        size.kept.add(timed([&] { a = kept_streak(count); }));
        incremental += cache.last_was_incremental() ? 1 : 0;
        // The floor: one more row, read by the same statement.
        const auto floor_count = append_one(size);
        (void)floor_count;
        size.floor.add(
            timed([&] { read_new_rows(*size.log, static_cast<std::int64_t>(floor_count) - 1); }));
        // The row the floor read is the kept timeline's next new row: it is read again then.
      };
      const auto run_whole = [&] {
        const auto count = append_one(size);
        size.whole.add(timed([&] { b = whole_streak(count); }));
      };
      if (r % 2 == 0) {
        run_kept();
        run_whole();
      } else {
        run_whole();
        run_kept();
      }
      // Both read the same log; the kept one saw every row the whole one saw but the last.
      const auto check_count = size.log->count_events().value_or(0);
      if (kept_streak(check_count) != whole_streak(check_count)) die("the two streaks differ");
    }
    std::printf("%d years: %d rounds, %zu of them continued the kept timeline\n", size.years,
                rounds, incremental);
  }

  std::printf("\n%-8s %8s %10s %10s %10s %10s %10s %10s %11s %11s\n", "size", "rows", "kept real",
              "kept cpu", "whole real", "whole cpu", "floor real", "floor cpu", "kept/floor",
              "whole/kept");
  for (const auto& owned : sizes) {
    const Size& s = *owned;
    const double kr = median(s.kept.real), kc = median(s.kept.cpu);
    const double wr = median(s.whole.real), wc = median(s.whole.cpu);
    const double fr = median(s.floor.real), fc = median(s.floor.cpu);
    std::printf("%-8s %8zu %10.3f %10.3f %10.2f %10.2f %10.3f %10.3f %11.1f %11.0f\n",
                (std::to_string(s.years) + "y").c_str(), s.rows, kr, kc, wr, wc, fr, fc,
                fr > 0 ? kr / fr : 0, kr > 0 ? wr / kr : 0);
  }
  std::printf("(medians, ms; real = wall clock, cpu = the thread's CPU time)\n");
  std::printf("target: kept <= 2 ms at 30 years, and flat across the sizes\n");

  if (trace > 0 && !sizes.empty()) {
    trace_whole(*sizes.back(), trace, "as the allocator goes");
    // The same with the heap never given back, so each run finds the pages of the last.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    trace_whole(*sizes.back(), trace, "the heap never trimmed");
  }

  for (auto& owned : sizes) {
    owned->log.reset();
    std::error_code ec;
    std::filesystem::remove_all(owned->dir, ec);
  }
  return 0;
}
