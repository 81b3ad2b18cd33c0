// Fault soak: a stream of events through the real event upload (the client, its retries and the
// marking in the log) against a fake service that misbehaves at random: 5xx, 429 with a long
// Retry-After, heads that stall past the client's limit or come late within it, bodies that stall,
// reset connections, truncated and wrong bodies, acknowledgements above what was sent (while
// another connection appends to the log) and below it, and refusals.
//
// At the end every event must have reached the service exactly once in its record (a seq never
// carries two identifiers; resent events are counted), every event must be marked delivered, and
// at every step no event may be marked delivered that the service did not receive and
// acknowledge. An acknowledgement counts once its reply has been written out to the client, not
// when the service makes it; before the checks of a round the soak waits until every reply of the
// round that acknowledges is over, written out or not. Each upload round is timed against what
// the client's limits allow: five attempts of at most a head stage and a body stage each, plus
// the retry waits with their largest jitter.
//
// The client (its connection to the log, the upload and its HTTP client) runs in a process of
// its own, forked before any thread starts, so that the memory figures it reports are its own:
// how its heap in use and its resident size grew from the end of the first round to the last.
// The service keeps no requests, only the ledger the checks need (each seq's identifier and what
// was acknowledged).
//
//   fault_soak [--events N] [--seed S] [--stage-ms MS] [--connect-ms MS]
//
// The defaults are the client's own limits (connect 3 s, 4 s per stage); shorter ones make a
// quicker soak of the same faults. Exit status 0 when every check held.

#include <malloc.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/sync/upload.h"
#include "lumenwick/time/clock.h"
#include "soak_checks.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::soak {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::Reply;

constexpr std::string_view kDeviceId = "dev-fault";
constexpr std::string_view kToken = "fault-soak-token";

struct Options {
  std::size_t events = 10000;
  std::uint64_t seed = 0;
  std::chrono::milliseconds stage{4000};
  std::chrono::milliseconds connect{3000};
};

Options parse_options(int argc, char** argv) {
  Options o;
  std::random_device rd;
  o.seed = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--events") {
      o.events = std::stoull(next());
    } else if (a == "--seed") {
      o.seed = std::stoull(next());
    } else if (a == "--stage-ms") {
      o.stage = std::chrono::milliseconds(std::stoll(next()));
    } else if (a == "--connect-ms") {
      o.connect = std::chrono::milliseconds(std::stoll(next()));
    } else {
      std::cerr << "unknown argument " << a
                << "\nusage: fault_soak [--events N] [--seed S] [--stage-ms MS] "
                   "[--connect-ms MS]\n";
      std::exit(2);
    }
  }
  return o;
}

// The longest an upload round may hold its caller: every attempt spends at most a head stage
// (connecting included) and a body stage, and between attempts come the retry waits with their
// largest jitter (wait / 2).
std::chrono::milliseconds round_bound(std::chrono::milliseconds stage) {
  std::chrono::milliseconds waits{0};
  auto wait = sync::kFirstRetryWait;
  for (int attempt = 1; attempt < sync::kUploadAttempts; ++attempt) {
    waits += wait + wait / 2;
    wait = std::min(wait * 2, sync::kMaxRetryWait);
  }
  return sync::kUploadAttempts * 2 * stage + waits;
}

// The service's misbehaviour, drawn per request.
enum class Fault {
  None,
  ArrayForm,
  AckAbove,
  AckBelow,
  ServerError,
  RateLimited,
  StalledHead,
  SlowHead,
  StalledBody,
  Reset,
  Truncated,
  WrongBody,
  Refused,
};

constexpr std::string_view fault_name(Fault f) {
  switch (f) {
    case Fault::None: return "acknowledged";
    case Fault::ArrayForm: return "acknowledged (array form)";
    case Fault::AckAbove: return "acknowledged above the batch";
    case Fault::AckBelow: return "acknowledged below the batch";
    case Fault::ServerError: return "5xx";
    case Fault::RateLimited: return "429";
    case Fault::StalledHead: return "head stalled past the limit";
    case Fault::SlowHead: return "head late within the limit";
    case Fault::StalledBody: return "body stalled past the limit";
    case Fault::Reset: return "reset";
    case Fault::Truncated: return "truncated body";
    case Fault::WrongBody: return "wrong body";
    case Fault::Refused: return "400";
  }
  return "?";
}

Fault draw_fault(std::mt19937_64& rng) {
  static const std::vector<std::pair<Fault, int>> weights = {
      {Fault::None, 37},       {Fault::ArrayForm, 5},   {Fault::AckAbove, 8},
      {Fault::AckBelow, 8},    {Fault::ServerError, 6}, {Fault::RateLimited, 5},
      {Fault::StalledHead, 4}, {Fault::SlowHead, 4},    {Fault::StalledBody, 4},
      {Fault::Reset, 4},       {Fault::Truncated, 4},   {Fault::WrongBody, 9},
      {Fault::Refused, 2}};
  int total = 0;
  for (const auto& [f, w] : weights) total += w;
  int pick = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
  for (const auto& [f, w] : weights) {
    if (pick < w) return f;
    pick -= w;
  }
  return Fault::None;
}

// A round's failure by kind (the acknowledged numbers and bodies left out).
std::string outcome_name(const sync::SyncError& e) {
  if (const auto* server = e.get_if<sync::SyncError::Server>()) {
    return fmt::format("HTTP {}", server->status);
  }
  static constexpr const char* kNames[] = {
      "transport", "JSON",          "database",          "credentials",
      "server",    "authorization", "retries exhausted", "acknowledged less than sent"};
  return kNames[e.value.index()];
}

// ---- the client's process ------------------------------------------------------------------

// The process's own memory: the heap in use (every arena, mapped blocks included), the part of
// it SQLite holds (its page caches above all), and the resident set, now and at its peak, in
// bytes.
struct Memory {
  std::size_t heap = 0;
  std::size_t sqlite = 0;
  std::size_t resident = 0;
  std::size_t peak = 0;
};

Memory measure_memory() {
  Memory m;
  const struct mallinfo2 info = ::mallinfo2();
  m.heap = info.uordblks + info.hblkhd;
  sqlite3_int64 used = 0, highest = 0;
  if (sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0) == SQLITE_OK) {
    m.sqlite = static_cast<std::size_t>(used);
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    std::size_t kib = 0;
    fields >> name >> kib;
    if (name == "VmRSS:") m.resident = kib * 1024;
    if (name == "VmHWM:") m.peak = kib * 1024;
  }
  return m;
}

// One line from the other process; none when it went away.
std::optional<std::string> read_line(FILE* in) {
  char* buffer = nullptr;
  std::size_t size = 0;
  const ssize_t n = ::getline(&buffer, &size, in);
  std::optional<std::string> out;
  if (n > 0) out.emplace(buffer, static_cast<std::size_t>(buffer[n - 1] == '\n' ? n - 1 : n));
  std::free(buffer);
  return out;
}

// The client's side, in the forked process: "service <base url> <events.db>" first, then
// "round <n> <k>" (append n events numbered from k, upload) answered "done <ns> <outcome>", then
// "end" answered "memory <heap after the first round> <heap now> <SQLite's part of each>
// <resident after the first round> <resident now> <peak resident>".
int client_main(int fd, const Options& o) {
  FILE* in = ::fdopen(::dup(fd), "r");
  if (in == nullptr) return 3;
  const auto hello = read_line(in);
  if (!hello) return 3;
  std::istringstream words(*hello);
  std::string word, base_url, db_path;
  words >> word >> base_url >> db_path;
  auto writer = event_log::EventLog::open(db_path);
  if (!writer) {
    std::fprintf(stderr, "client: %s\n", writer.error().to_string().c_str());
    return 3;
  }
  sync::SyncClient client(
      sync::ClientOptions{.connect_timeout = o.connect, .stage_timeout = o.stage, .resolve = {}});
  const sync::DeviceCredentials device{std::string(kDeviceId), std::string(kToken), base_url};
  time::RealClock clock;
  std::optional<Memory> first;
  while (const auto line = read_line(in)) {
    if (*line == "end") {
      const Memory last = measure_memory();
      const Memory from = first.value_or(last);
      ::dprintf(fd, "memory %zu %zu %zu %zu %zu %zu %zu\n", from.heap, last.heap, from.sqlite,
                last.sqlite, from.resident, last.resident, last.peak);
      return 0;
    }
    std::istringstream round(*line);
    std::size_t n = 0, k = 0;
    round >> word >> n >> k;
    for (std::size_t i = 0; i < n; ++i) {
      auto ok = writer->append_event("app_activated", clock.now_utc(), "UTC",
                                     nlohmann::json{{"n", k + i}});
      if (!ok) {
        std::fprintf(stderr, "append failed: %s\n", ok.error().to_string().c_str());
        return 2;
      }
    }
    const auto t0 = Steady::now();
    const auto result = sync::sync_pending(client, device, *writer, clock);
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0);
    if (!first) first = measure_memory();
    ::dprintf(fd, "done %lld %s\n", static_cast<long long>(took.count()),
              result ? "ok" : outcome_name(result.error()).c_str());
  }
  return 3;
}

// ---- the service's side and the checks -----------------------------------------------------

struct Soak {
  Options o;
  int client_fd;
  FILE* from_client;
  testing::TempDir tmp;
  EventLedger ledger;
  std::mutex mutex;  // the service's random draws and tallies
  std::mt19937_64 rng;
  std::map<Fault, std::size_t> faults;
  std::size_t appended = 0;                  // events given to the log so far (under `mutex`)
  std::optional<event_log::EventLog> other;  // another connection, used by the service side
  // Replies that acknowledge and are not over yet, and how those that are over ended.
  std::mutex flight_mutex;
  std::condition_variable flight_changed;
  std::size_t in_flight = 0;
  std::size_t acks_written = 0;
  std::size_t acks_lost = 0;
  // Last, so that it stops first: its threads use everything above.
  testing::FakeService service{std::chrono::hours(24)};

  Soak(Options options, int fd)
      : o(options), client_fd(fd), from_client(::fdopen(::dup(fd), "r")), rng(options.seed) {
    other.emplace(event_log::EventLog::open(tmp.file("events.db")).value());
  }

  // Appends up to `n` events (never beyond the total) through the service's connection.
  void append_other(std::size_t n) {
    for (std::size_t i = 0; i < n && appended < o.events; ++i) {
      const std::size_t k = appended++;
      auto ok = other->append_event("agent_started", time::RealClock().now_utc(), "UTC",
                                    nlohmann::json{{"n", k}});
      if (!ok) {
        std::fprintf(stderr, "append failed: %s\n", ok.error().to_string().c_str());
        std::exit(2);
      }
    }
  }

  // `reply` acknowledges `acked` to a batch up to `batch_max`: that counts once all of it has
  // been written out to the client.
  Reply acknowledging(Reply reply, std::uint64_t acked, std::uint64_t batch_max) {
    {
      std::lock_guard lock(flight_mutex);
      ++in_flight;
    }
    reply.finished = [this, acked, batch_max](bool written) {
      if (written) ledger.acknowledge(acked, batch_max);
      {
        std::lock_guard lock(flight_mutex);
        --in_flight;
        ++(written ? acks_written : acks_lost);
      }
      flight_changed.notify_all();
    };
    return reply;
  }

  // Waits until every acknowledging reply made so far is over; false after `limit`.
  bool settle(std::chrono::seconds limit) {
    std::unique_lock lock(flight_mutex);
    return flight_changed.wait_for(lock, limit, [this] { return in_flight == 0; });
  }

  Reply answer(const testing::RecordedRequest& request) {
    const auto batch_max = ledger.receive(request.body);
    if (!batch_max) return Reply::json(400, R"({"error":"bad batch"})");
    std::uint64_t batch_min = *batch_max;
    for (const auto& e : nlohmann::json::parse(request.body)) {
      batch_min = std::min(batch_min, e["seq"].get<std::uint64_t>());
    }
    Fault fault;
    std::uint64_t draw = 0;
    {
      std::lock_guard lock(mutex);
      fault = draw_fault(rng);
      draw = rng();
      ++faults[fault];
    }
    const auto ack = [&](std::uint64_t acked) {
      return acknowledging(Reply::json(200, fmt::format(R"({{"acked_seq":{}}})", acked)), acked,
                           *batch_max);
    };
    const auto late = o.stage + 500ms;
    switch (fault) {
      case Fault::None: return ack(*batch_max);
      case Fault::ArrayForm:
        return acknowledging(Reply::json(200, fmt::format("[{}]", *batch_max)), *batch_max,
                             *batch_max);
      case Fault::AckAbove: {
        // Events the service never saw arrive in the log meanwhile; they must stay unsent.
        {
          std::lock_guard lock(mutex);
          append_other(1 + draw % 3);
        }
        return ack(*batch_max + 1 + draw % 50);
      }
      case Fault::AckBelow: return ack(batch_min - 1 + draw % (*batch_max - batch_min + 1));
      case Fault::ServerError: {
        static constexpr int kStatuses[] = {500, 502, 503, 504};
        return Reply::text(kStatuses[draw % 4], "upstream trouble");
      }
      case Fault::RateLimited: {
        Reply r = Reply::text(429, "slow down");
        r.headers = {{"Retry-After", "3600"}};
        return r;
      }
      // The stalled answers reach a client that gave up; they never count.
      case Fault::StalledHead:
        return Reply::slow_head(std::chrono::duration_cast<std::chrono::milliseconds>(late),
                                Reply::json(200, fmt::format(R"({{"acked_seq":{}}})", *batch_max)));
      case Fault::SlowHead: return Reply::slow_head(o.stage / 4, ack(*batch_max));
      case Fault::StalledBody:
        return Reply::slow_body(std::chrono::duration_cast<std::chrono::milliseconds>(late),
                                Reply::json(200, fmt::format(R"({{"acked_seq":{}}})", *batch_max)));
      case Fault::Reset: return Reply::reset_connection();
      case Fault::Truncated:
        return Reply::truncated(200, fmt::format(R"({{"acked_seq":{}}})", *batch_max),
                                5 + draw % 8);
      case Fault::WrongBody: {
        const std::string n = std::to_string(*batch_max);
        const std::vector<Reply> wrong = {
            Reply::json(200, R"({"ack":)" + n + "}"),
            Reply::json(200, R"({"acked_seq":")" + n + R"("})"),
            Reply::json(200, R"({"acked_seq":)" + n + R"(,"acked_seq":)" + n + "}"),
            Reply::json(200, R"({"acked_seq":)" + n + "} and more"),
            Reply::json(200, R"({"acked_seq":-1})"),
            Reply::json(200, "[]"),
            Reply::not_json(200),
            Reply::empty(200),
        };
        return wrong[draw % wrong.size()];
      }
      case Fault::Refused: return Reply::json(400, R"({"error":"bad request"})");
    }
    return Reply::json(500, "{}");
  }

  int fail(std::size_t round, const std::vector<std::string>& problems) const {
    std::fprintf(stderr, "round %zu of seed %llu failed:\n", round,
                 static_cast<unsigned long long>(o.seed));
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
    return 1;
  }

  int run() {
    const auto bound = round_bound(o.stage);
    std::printf(
        "fault soak: seed %llu, %zu events, client limits %lld ms connect, %lld ms per "
        "stage, an upload round may take at most %lld ms\n",
        static_cast<unsigned long long>(o.seed), o.events,
        static_cast<long long>(o.connect.count()), static_cast<long long>(o.stage.count()),
        static_cast<long long>(bound.count()));
    std::fflush(stdout);
    if (from_client == nullptr) return fail(0, {"no connection to the client's process"});
    service.keep_requests(false);
    service.on("POST", fmt::format("/v1/devices/{}/events", kDeviceId),
               [this](const testing::RecordedRequest& r) { return answer(r); });
    ::dprintf(client_fd, "service %s %s\n", service.base_url().c_str(),
              tmp.file("events.db").c_str());
    std::mt19937_64 local(o.seed ^ 0x9e3779b97f4a7c15ULL);

    const auto started = Steady::now();
    std::chrono::nanoseconds longest{0};
    std::map<std::string, std::size_t> results;
    std::size_t rounds = 0;
    const std::size_t max_rounds = 50 + o.events / 5;
    for (;; ++rounds) {
      std::size_t n = 0, k = 0;
      {
        std::lock_guard lock(mutex);
        k = appended;
        n = std::min<std::size_t>(local() % 40, o.events - appended);
        appended += n;
      }
      ::dprintf(client_fd, "round %zu %zu\n", n, k);
      const auto done = read_line(from_client);
      std::istringstream words(done.value_or(""));
      std::string word, outcome;
      long long took_ns = 0;
      words >> word >> took_ns;
      std::getline(words >> std::ws, outcome);
      if (word != "done") return fail(rounds + 1, {"the client's process ended"});
      const std::chrono::nanoseconds took{took_ns};
      longest = std::max(longest, took);
      ++results[outcome];

      std::vector<std::string> problems;
      if (!settle(60s)) problems.push_back("an acknowledging reply was not over after 60 s");
      if (took > bound) {
        problems.push_back(fmt::format(
            "an upload round took {} ms, more than the {} ms allowed",
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), bound.count()));
      }
      const auto log = read_log(tmp.file("events.db"));
      auto found = ledger_problems(ledger, log);
      problems.insert(problems.end(), found.begin(), found.end());
      bool all_in = false;
      {
        std::lock_guard lock(mutex);
        all_in = appended >= o.events;
      }
      const bool drained = all_in && std::all_of(log.events.begin(), log.events.end(),
                                                 [](const LoggedEvent& e) { return e.synced; });
      if (drained) {
        auto more = final_problems(log);
        problems.insert(problems.end(), more.begin(), more.end());
      } else if (rounds >= max_rounds) {
        problems.push_back(fmt::format("the log did not drain in {} rounds", rounds));
      }
      if (!problems.empty()) return fail(rounds + 1, problems);
      if (drained) break;
    }

    ::dprintf(client_fd, "end\n");
    Memory first, last;
    const auto figures = read_line(from_client);
    std::istringstream words(figures.value_or(""));
    std::string word;
    words >> word >> first.heap >> last.heap >> first.sqlite >> last.sqlite >> first.resident >>
        last.resident >> last.peak;
    if (word != "memory") return fail(rounds + 1, {"the client's process gave no figures"});

    const double wall = std::chrono::duration<double>(Steady::now() - started).count();
    std::printf(
        "fault soak passed: %zu events delivered exactly once in %zu upload rounds "
        "(%zu requests, %zu events sent again) in %.1f s; longest round %lld ms of the "
        "%lld ms allowed\n",
        ledger.received_count(), rounds + 1, ledger.request_count(), ledger.duplicate_count(), wall,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()),
        static_cast<long long>(bound.count()));
    std::printf("  answers:");
    for (const auto& [f, n] : faults) std::printf(" %s %zu;", fault_name(f).data(), n);
    std::printf("\n  acknowledgements: %zu written out to the client, %zu not\n", acks_written,
                acks_lost);
    std::printf("  rounds:");
    for (const auto& [r, n] : results) std::printf(" %s %zu;", r.c_str(), n);
    const auto kib = [](std::size_t bytes) { return static_cast<double>(bytes) / 1024.0; };
    const auto growth = [&](std::size_t from, std::size_t to) {
      return (static_cast<double>(to) - static_cast<double>(from)) / 1024.0;
    };
    std::printf(
        "\n  client's own process, from the first round to the last: heap in use %.0f KiB -> "
        "%.0f KiB (%+.0f KiB, of which SQLite %+.0f KiB: %.0f KiB -> %.0f KiB), resident %.0f "
        "KiB -> %.0f KiB (%+.0f KiB), peak resident %.0f KiB\n",
        kib(first.heap), kib(last.heap), growth(first.heap, last.heap),
        growth(first.sqlite, last.sqlite), kib(first.sqlite), kib(last.sqlite), kib(first.resident),
        kib(last.resident), growth(first.resident, last.resident), kib(last.peak));
    return 0;
  }

  // Once the log is drained: the log is whole and the service holds each of its events, with the
  // same identifier, and nothing else.
  std::vector<std::string> final_problems(const LogSnapshot& log) const {
    std::vector<std::string> out = log_problems(log);
    if (log.events.size() != o.events) {
      out.push_back(
          fmt::format("the log holds {} events, {} were appended", log.events.size(), o.events));
    }
    const auto received = ledger.received();
    for (const auto& e : log.events) {
      auto it = received.find(e.seq);
      if (it == received.end()) {
        out.push_back(
            fmt::format("event {} is marked delivered but never reached the service", e.seq));
      } else if (it->second != e.event_id) {
        out.push_back(fmt::format("event {} reached the service as {}", e.seq, it->second));
      }
    }
    if (received.size() != log.events.size()) {
      out.push_back(fmt::format("the service holds {} events, the log {}", received.size(),
                                log.events.size()));
    }
    return out;
  }
};

}  // namespace
}  // namespace lumenwick::soak

int main(int argc, char** argv) {
  ::setenv("no_proxy", "*", 1);
  const auto options = lumenwick::soak::parse_options(argc, argv);
  // The client's process is made before any thread exists, so it starts clean.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("socketpair");
    return 2;
  }
  std::fflush(nullptr);
  const pid_t client = ::fork();
  if (client < 0) {
    std::perror("fork");
    return 2;
  }
  if (client == 0) {
    ::close(pair[0]);
    const int rc = lumenwick::soak::client_main(pair[1], options);
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(pair[1]);
  int rc = 0;
  {
    lumenwick::soak::Soak soak(options, pair[0]);
    rc = soak.run();
  }
  ::close(pair[0]);
  int status = 0;
  ::waitpid(client, &status, 0);
  return rc;
}
