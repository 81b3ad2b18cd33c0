// Appending events: through EventLog, and through the raw SQLite C API with the same connection
// settings (flags, extended codes, busy timeout, WAL, synchronous=FULL), the same schema and the
// same INSERT statement, once prepared per append as EventLog does and once prepared a single
// time. Prints the ratios of the append rates (EventLog / raw) at the end.
//
//   bench_event_log_append [--event_log_dir=DIR] [benchmark flags]
//
// DIR (default: a fresh directory under the system's temporary directory) decides the file
// system, and with it what is measured: on a disk every append waits for its journal sync; on a
// tmpfs (e.g. /dev/shm) the sync is free and the figures show the CPU cost of each layer.

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"

namespace {

namespace ev = lumenwick::event_log;
namespace lt = lumenwick::time;

std::filesystem::path g_dir;
std::atomic<int> g_file_counter{0};

constexpr const char* kOurs = "EventLog::append_event";
constexpr const char* kRawEach = "raw_prepare_per_append";
constexpr const char* kRawCached = "raw_cached_statement";

std::filesystem::path fresh_file(std::string_view stem) {
  return g_dir / (std::string(stem) + "-" + std::to_string(g_file_counter++) + ".db");
}

void remove_db(const std::filesystem::path& p) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(p.string() + suffix, ec);
  }
}

// A typical payload ("grace_started").
nlohmann::json sample_payload() {
  return {{"grace_seconds_given", 300}, {"app_id", "com.microsoft.VSCode"}};
}

void BM_EventLogAppend(benchmark::State& state) {
  const auto path = fresh_file("ours");
  {
    auto log = ev::EventLog::open(path);
    if (!log) {
      state.SkipWithError(log.error().to_string().c_str());
      return;
    }
    const nlohmann::json payload = sample_payload();
    lt::Instant at = lt::from_unix_seconds(1740862800) + std::chrono::milliseconds(250);
    for (auto _ : state) {
      auto seq = log->append_event("grace_started", at, "Europe/Berlin", payload);
      if (!seq) {
        state.SkipWithError(seq.error().to_string().c_str());
        break;
      }
      benchmark::DoNotOptimize(*seq);
      at += std::chrono::seconds(1);
    }
    state.SetItemsProcessed(state.iterations());
  }
  remove_db(path);
}

// The raw connection, set up as EventLog::open sets up its own.
sqlite3* raw_open(const std::filesystem::path& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, ev::kOpenFlags, nullptr) != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : "open failed";
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  const std::string setup =
      std::string(ev::sql::kJournalModeWal) + ";PRAGMA synchronous=FULL;" +
      std::string(ev::sql::kCreateEvents) + ";" + std::string(ev::sql::kCreateEventsTypeSeq) + ";" +
      std::string(ev::sql::kCreateAppUsageHourly) + std::string(ev::sql::kCreateAppNames) + ";";
  char* msg = nullptr;
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = msg != nullptr ? msg : "setup failed";
    sqlite3_free(msg);
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// Texts the raw side binds: a distinct identifier per row, the same time and payload forms.
struct RawRow {
  char id[40];
  std::string occurred_at = "2025-03-01T21:00:00.250+00:00";
  std::string payload = R"({"app_id":"com.microsoft.VSCode","grace_seconds_given":300})";
  std::uint64_t n = 0;

  void next() {
    ++n;
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(n >> 48),
                  static_cast<unsigned long long>(n & 0xffffffffffffULL));
  }
};

bool raw_bind_and_step(sqlite3_stmt* stmt, const RawRow& row) {
  sqlite3_bind_text(stmt, 1, row.id, 36, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, row.occurred_at.data(), static_cast<int>(row.occurred_at.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, "Europe/Berlin", 13, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, "grace_started", 13, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 5, row.payload.data(), static_cast<int>(row.payload.size()),
                    SQLITE_TRANSIENT);
  return sqlite3_step(stmt) == SQLITE_DONE;
}

void BM_RawAppend(benchmark::State& state, bool cached) {
  const auto path = fresh_file(cached ? "raw-cached" : "raw-each");
  std::string error;
  sqlite3* db = raw_open(path, &error);
  if (db == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string_view sql = ev::sql::kInsertEvent;
  sqlite3_stmt* kept = nullptr;
  if (cached) {
    sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &kept, nullptr);
  }
  RawRow row;
  for (auto _ : state) {
    row.next();
    sqlite3_stmt* stmt = kept;
    if (!cached) sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    bool ok = stmt != nullptr && raw_bind_and_step(stmt, row);
    if (cached) {
      sqlite3_reset(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(kept);
  sqlite3_close_v2(db);
  remove_db(path);
}

// Prints as the console reporter does and keeps each benchmark's append rate: the median of the
// repetitions when there are several, else the measured iterations over their wall time.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Rates& r = rates_[run.run_name.function_name];
      if (run.run_type == Run::RT_Iteration) {
        r.iterations += static_cast<double>(run.iterations);
        r.seconds += run.real_accumulated_time;
      } else if (run.aggregate_name == "median") {
        auto it = run.counters.find("items_per_second");
        if (it != run.counters.end()) r.median = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double rate(const std::string& name) const {
    auto it = rates_.find(name);
    if (it == rates_.end()) return 0;
    if (it->second.median > 0) return it->second.median;
    return it->second.seconds > 0 ? it->second.iterations / it->second.seconds : 0;
  }

 private:
  struct Rates {
    double iterations = 0;
    double seconds = 0;
    double median = 0;
  };
  std::map<std::string, Rates> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Sync latencies vary a lot from one moment to the next, so by default the three loops take
  // turns over several repetitions and the ratio uses the medians; flags given on the command
  // line come later and win.
  static char kRepetitions[] = "--benchmark_repetitions=7";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args;
  std::string dir_arg;
  if (argc > 0) args.push_back(argv[0]);
  args.push_back(kRepetitions);
  args.push_back(kInterleave);
  args.push_back(kAggregates);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--event_log_dir=", 0) == 0) {
      dir_arg = std::string(a.substr(16));
    } else {
      args.push_back(argv[i]);
    }
  }
  bool own_dir = dir_arg.empty();
  std::error_code ec;
  if (own_dir) {
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "lumenwick-bench-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot create a temporary directory\n");
      return 1;
    }
    g_dir = pattern;
  } else {
    g_dir = dir_arg;
    std::filesystem::create_directories(g_dir, ec);
  }

  benchmark::RegisterBenchmark(kOurs, BM_EventLogAppend)->UseRealTime();
  benchmark::RegisterBenchmark(kRawEach, BM_RawAppend, false)->UseRealTime();
  benchmark::RegisterBenchmark(kRawCached, BM_RawAppend, true)->UseRealTime();

  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 1;

  RateReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double ours = reporter.rate(kOurs);
  const double raw_each = reporter.rate(kRawEach);
  const double raw_cached = reporter.rate(kRawCached);
  std::printf("\ndirectory: %s\n", g_dir.c_str());
  std::printf("appends/s: EventLog %.0f, raw (prepare per append) %.0f, raw (cached) %.0f\n", ours,
              raw_each, raw_cached);
  if (ours > 0 && raw_each > 0) {
    std::printf("ratio EventLog / raw, same statement prepared per append: %.3f\n",
                ours / raw_each);
  }
  if (ours > 0 && raw_cached > 0) {
    std::printf("ratio EventLog / raw, statement prepared once:            %.3f\n",
                ours / raw_cached);
  }
  if (own_dir) std::filesystem::remove_all(g_dir, ec);
  return 0;
}
