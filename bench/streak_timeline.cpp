// The streak timeline over ten years of nights, against the cost of only reading those rows.
//
// Generates about 50 event rows a night for ten years (~180k rows) into a temporary "events.db"
// through EventLog appends, then measures, in the same run:
//   read_event_rows          SELECT every row in seq order and turn it into EventRows
//   compute_streak_timeline  the timeline over those rows (empty pardon set)
// and prints both medians and their ratio (timeline / read). Target: ratio <= 2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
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

constexpr int kNights = 3652;  // ten years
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

// Keeps the console output and remembers each benchmark's median real time (ms).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  char dir_template[] = "/tmp/lumenwick-bench-streak-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) die("cannot create a temporary directory");
  const std::filesystem::path dir = dir_template;

  auto zone = time::Zone::find(kZone);
  if (!zone) die(zone.error());
  const date::year_month_day first_night{date::year{2015}, date::month{3}, date::day{1}};
  std::size_t count = 0;
  time::Instant now{};
  {
    auto log = event_log::EventLog::open(dir / "events.db");
    if (!log) die("open: " + log.error().to_string());
    if (auto r = log->connection().execute("BEGIN"); !r) die("begin: " + r.error().to_string());
    for (int n = 0; n < kNights; ++n) {
      write_night(*log, *zone, date::year_month_day{date::sys_days{first_night} + date::days{n}}, n,
                  count);
    }
    if (auto r = log->connection().execute("COMMIT"); !r) die("commit: " + r.error().to_string());
    now = zone->from_local(date::year_month_day{date::sys_days{first_night} + date::days{kNights}},
                           hours(12));
  }

  auto log = event_log::EventLog::open(dir / "events.db");
  if (!log) die("open: " + log.error().to_string());
  const std::vector<vevevovi::EventRow> rows = read_rows(*log, now);
  {
    const auto t = vevevovi::timeline::compute_streak_timeline(rows, {}, now);
    std::printf(
        "rows: %zu over %d nights; timeline: %zu nights, current %d, longest %d, "
        "recent unverified %d\n",
        rows.size(), kNights, t.nights.size(), t.current_days, t.longest_days, t.recent_unverified);
  }

  benchmark::RegisterBenchmark("read_event_rows",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   auto r = read_rows(*log, now);
                                   benchmark::DoNotOptimize(r.data());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("compute_streak_timeline",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   auto t =
                                       vevevovi::timeline::compute_streak_timeline(rows, {}, now);
                                   benchmark::DoNotOptimize(t.nights.data());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto read = reporter.medians.find("read_event_rows");
  const auto timeline = reporter.medians.find("compute_streak_timeline");
  if (read != reporter.medians.end() && timeline != reporter.medians.end() && read->second > 0) {
    std::printf("read rows into EventRows (median): %.2f ms\n", read->second);
    std::printf("compute_streak_timeline (median):  %.2f ms\n", timeline->second);
    std::printf("ratio timeline / read: %.3f (target <= 2)\n", timeline->second / read->second);
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
