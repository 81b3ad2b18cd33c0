// Appending events: through EventLog, and through the raw SQLite C API with the same connection
// settings (flags, extended codes, busy timeout, WAL, synchronous=FULL), the same schema and the
// same INSERT statement, once prepared per append as EventLog does and once prepared a single
// time. Each is run on two file systems and the ratios of the append rates (EventLog / raw) are
// printed for both at the end.
//
//   bench_event_log_append [--disk_dir=DIR] [--memory_dir=DIR] [benchmark flags]
//
// disk_dir (default: the system's temporary directory) should be on a disk: every append then
// waits for its journal sync, as it does for the application. memory_dir (default: /dev/shm)
// should be a memory file system (tmpfs), where a sync costs nothing, so the figures show the CPU
// cost of each layer instead of burying it under the sync. The program says when a directory is
// not on the kind of file system its role asks for. It works in a fresh directory inside each
// one and removes only that.
//
// Both sides insert random version-4 identifiers: EventLog makes its own, and the raw side binds
// ones made before the timed loop. (Sequential identifiers would land at the end of the unique
// index on event_id every time, which is cheaper than the random places EventLog's land in.)

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/util/uuid.h"

namespace {

namespace ev = lumenwick::event_log;
namespace lt = lumenwick::time;

constexpr const char* kOurs = "EventLog::append_event";
constexpr const char* kRawEach = "raw_prepare_per_append";
constexpr const char* kRawCached = "raw_cached_statement";

// statfs magic numbers of the memory file systems.
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

// One directory the benchmarks write in, and what it is for.
struct Place {
  std::string role;  // "disk" or "memory"
  std::filesystem::path dir;
  std::string fs_type;
  bool in_memory = false;
  std::atomic<int> files{0};

  std::filesystem::path fresh_file(std::string_view stem) {
    return dir / (std::string(stem) + "-" + std::to_string(files++) + ".db");
  }
};

void remove_db(const std::filesystem::path& p) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(p.string() + suffix, ec);
  }
}

// The file system under `dir`: its name and whether it keeps files in memory.
std::pair<std::string, bool> file_system_of(const std::filesystem::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return {"unknown", false};
  const long magic = static_cast<long>(st.f_type);
  if (magic == kTmpfsMagic) return {"tmpfs", true};
  if (magic == kRamfsMagic) return {"ramfs", true};
  switch (magic) {
    case 0xef53: return {"ext2/3/4", false};
    case 0x58465342: return {"xfs", false};
    case static_cast<long>(0x9123683e): return {"btrfs", false};
    case 0x794c7630: return {"overlayfs", false};
    default: break;
  }
  char name[32];
  std::snprintf(name, sizeof name, "type 0x%lx", magic);
  return {name, false};
}

// A typical payload ("grace_started").
nlohmann::json sample_payload() {
  return {{"grace_seconds_given", 300}, {"app_id", "com.microsoft.VSCode"}};
}

void BM_EventLogAppend(benchmark::State& state, Place* place) {
  const auto path = place->fresh_file("ours");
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

using Uuid = std::array<char, 36>;

// `count` random version-4 identifiers from the generator EventLog uses.
std::vector<Uuid> random_ids(std::int64_t count) {
  std::vector<Uuid> ids(static_cast<std::size_t>(count));
  for (Uuid& id : ids) {
    const std::string text = lumenwick::util::uuid_v4();
    std::memcpy(id.data(), text.data(), id.size());
  }
  return ids;
}

// The texts the raw side binds besides the identifier: the forms EventLog writes.
constexpr std::string_view kOccurredAt = "2025-03-01T21:00:00.250+00:00";
constexpr std::string_view kPayload =
    R"({"app_id":"com.microsoft.VSCode","grace_seconds_given":300})";

bool raw_bind_and_step(sqlite3_stmt* stmt, const Uuid& id) {
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, kOccurredAt.data(), static_cast<int>(kOccurredAt.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, "Europe/Berlin", 13, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, "grace_started", 13, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 5, kPayload.data(), static_cast<int>(kPayload.size()), SQLITE_TRANSIENT);
  return sqlite3_step(stmt) == SQLITE_DONE;
}

void BM_RawAppend(benchmark::State& state, Place* place, bool cached) {
  const auto path = place->fresh_file(cached ? "raw-cached" : "raw-each");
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
  // One identifier per iteration of this run, made before the timed loop starts.
  const std::vector<Uuid> ids = random_ids(state.max_iterations);
  std::size_t next = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = kept;
    if (!cached) sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    bool ok = stmt != nullptr && raw_bind_and_step(stmt, ids[next++]);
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

std::string bench_name(const char* what, const Place& place) {
  return std::string(what) + "/" + place.role;
}

// A fresh directory inside `base`, or an empty path (with a message) when none can be made.
std::filesystem::path make_work_dir(const std::filesystem::path& base) {
  std::string pattern = (base / "lumenwick-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a directory in %s: %s\n", base.c_str(),
                 std::strerror(errno));
    return {};
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  // Sync latencies vary a lot from one moment to the next, so by default the loops take turns
  // over several repetitions and the ratios use the medians; flags given on the command line
  // come later and win.
  static char kRepetitions[] = "--benchmark_repetitions=7";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args;
  std::error_code ec;
  std::filesystem::path disk_base = std::filesystem::temp_directory_path(ec);
  if (ec) disk_base = "/tmp";
  std::filesystem::path memory_base = "/dev/shm";
  if (argc > 0) args.push_back(argv[0]);
  args.push_back(kRepetitions);
  args.push_back(kInterleave);
  args.push_back(kAggregates);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--disk_dir=")) {
      disk_base = std::string(a.substr(11));
    } else if (a.starts_with("--memory_dir=")) {
      memory_base = std::string(a.substr(13));
    } else {
      args.push_back(argv[i]);
    }
  }

  Place disk;
  disk.role = "disk";
  Place memory;
  memory.role = "memory";
  for (auto [place, base] : {std::pair{&disk, disk_base}, std::pair{&memory, memory_base}}) {
    place->dir = make_work_dir(base);
    if (place->dir.empty()) return 1;
    std::tie(place->fs_type, place->in_memory) = file_system_of(place->dir);
  }
  if (disk.in_memory) {
    std::fprintf(stderr,
                 "note: the disk directory %s is on %s, in memory: pass --disk_dir on a disk\n",
                 disk.dir.c_str(), disk.fs_type.c_str());
  }
  if (!memory.in_memory) {
    std::fprintf(stderr, "note: the memory directory %s is on %s, not tmpfs: pass --memory_dir\n",
                 memory.dir.c_str(), memory.fs_type.c_str());
  }

  for (Place* place : {&disk, &memory}) {
    benchmark::RegisterBenchmark(bench_name(kOurs, *place).c_str(), BM_EventLogAppend, place)
        ->UseRealTime();
    benchmark::RegisterBenchmark(bench_name(kRawEach, *place).c_str(), BM_RawAppend, place, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark(bench_name(kRawCached, *place).c_str(), BM_RawAppend, place, true)
        ->UseRealTime();
  }

  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 1;

  RateReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nappends/s and ratio EventLog / raw (raw statement prepared per append, as EventLog"
      " does; and prepared once)\n");
  std::printf("%-7s %-10s %10s %10s %10s %13s %13s  %s\n", "", "fs", "EventLog", "raw each",
              "raw once", "ratio (each)", "ratio (once)", "directory");
  for (const Place* place : {&disk, &memory}) {
    const double ours = reporter.rate(bench_name(kOurs, *place));
    const double each = reporter.rate(bench_name(kRawEach, *place));
    const double once = reporter.rate(bench_name(kRawCached, *place));
    std::printf("%-7s %-10s %10.0f %10.0f %10.0f %13.3f %13.3f  %s\n", place->role.c_str(),
                place->fs_type.c_str(), ours, each, once, each > 0 ? ours / each : 0.0,
                once > 0 ? ours / once : 0.0, place->dir.c_str());
  }
  for (const Place* place : {&disk, &memory}) std::filesystem::remove_all(place->dir, ec);
  return 0;
}
