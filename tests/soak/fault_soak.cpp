// Fault soak: a stream of events through the real event upload (the client, its retries and the
// marking in the log) against a fake service that misbehaves at random: 5xx, 429 with a long
// Retry-After, heads that stall past the client's limit or come late within it, bodies that stall,
// reset connections, truncated and wrong bodies, acknowledgements above what was sent (while
// another connection appends to the log) and below it, and refusals.
//
// At the end every event must have reached the service exactly once in its record (a seq never
// carries two identifiers; resent events are counted), every event must be marked delivered, and
// at every step no event may be marked delivered that the service did not receive and
// acknowledge. Each upload round is timed against what the client's limits allow: five attempts
// of at most a head stage and a body stage each, plus the retry waits with their largest jitter.
//
//   fault_soak [--events N] [--seed S] [--stage-ms MS] [--connect-ms MS]
//
// The defaults are the client's own limits (connect 3 s, 4 s per stage); shorter ones make a
// quicker soak of the same faults. Exit status 0 when every check held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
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
  if (const auto* server = e.get<sync::SyncError::Server>()) {
    return fmt::format("HTTP {}", server->status);
  }
  static constexpr const char* kNames[] = {
      "transport", "JSON",          "database",          "credentials",
      "server",    "authorization", "retries exhausted", "acknowledged less than sent"};
  return kNames[e.value.index()];
}

struct Soak {
  Options o;
  testing::TempDir tmp;
  EventLedger ledger;
  std::mutex mutex;  // the service's random draws and tallies
  std::mt19937_64 rng;
  std::map<Fault, std::size_t> faults;
  std::atomic<std::size_t> appended{0};
  std::optional<event_log::EventLog> writer;  // the driver's connection
  std::optional<event_log::EventLog> other;   // another connection, used by the service side
  // Last, so that it stops first: its threads use everything above.
  testing::FakeService service{std::chrono::hours(24)};

  explicit Soak(Options options) : o(options), rng(options.seed) {
    writer.emplace(event_log::EventLog::open(tmp.file("events.db")).value());
    other.emplace(event_log::EventLog::open(tmp.file("events.db")).value());
  }

  // Appends up to `n` events (never beyond the total) through `log`.
  void append(event_log::EventLog& log, std::size_t n, std::string_view type) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = appended.fetch_add(1);
      if (k >= o.events) {
        appended.fetch_sub(1);
        return;
      }
      auto ok =
          log.append_event(type, time::RealClock().now_utc(), "UTC", nlohmann::json{{"n", k}});
      if (!ok) {
        std::fprintf(stderr, "append failed: %s\n", ok.error().to_string().c_str());
        std::exit(2);
      }
    }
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
      ledger.acknowledge(acked, *batch_max);
      return fmt::format(R"({{"acked_seq":{}}})", acked);
    };
    const auto late = o.stage + 500ms;
    switch (fault) {
      case Fault::None: return Reply::json(200, ack(*batch_max));
      case Fault::ArrayForm:
        ledger.acknowledge(*batch_max, *batch_max);
        return Reply::json(200, fmt::format("[{}]", *batch_max));
      case Fault::AckAbove: {
        // Events the service never saw arrive in the log meanwhile; they must stay unsent.
        {
          std::lock_guard lock(mutex);
          append(*other, 1 + draw % 3, "agent_started");
        }
        return Reply::json(200, ack(*batch_max + 1 + draw % 50));
      }
      case Fault::AckBelow:
        return Reply::json(200, ack(batch_min - 1 + draw % (*batch_max - batch_min + 1)));
      case Fault::ServerError: {
        static constexpr int kStatuses[] = {500, 502, 503, 504};
        return Reply::text(kStatuses[draw % 4], "upstream trouble");
      }
      case Fault::RateLimited: {
        Reply r = Reply::text(429, "slow down");
        r.headers = {{"Retry-After", "3600"}};
        return r;
      }
      case Fault::StalledHead:
        return Reply::slow_head(std::chrono::duration_cast<std::chrono::milliseconds>(late),
                                Reply::json(200, fmt::format(R"({{"acked_seq":{}}})", *batch_max)));
      case Fault::SlowHead: return Reply::slow_head(o.stage / 4, Reply::json(200, ack(*batch_max)));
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

  int run() {
    const auto bound = round_bound(o.stage);
    std::printf(
        "fault soak: seed %llu, %zu events, client limits %lld ms connect, %lld ms per "
        "stage, an upload round may take at most %lld ms\n",
        static_cast<unsigned long long>(o.seed), o.events,
        static_cast<long long>(o.connect.count()), static_cast<long long>(o.stage.count()),
        static_cast<long long>(bound.count()));
    std::fflush(stdout);
    service.on("POST", fmt::format("/v1/devices/{}/events", kDeviceId),
               [this](const testing::RecordedRequest& r) { return answer(r); });
    sync::SyncClient client(
        sync::ClientOptions{.connect_timeout = o.connect, .stage_timeout = o.stage, .resolve = {}});
    const sync::DeviceCredentials device{std::string(kDeviceId), std::string(kToken),
                                         service.base_url()};
    time::RealClock clock;
    std::mt19937_64 local(o.seed ^ 0x9e3779b97f4a7c15ULL);

    const auto started = Steady::now();
    std::chrono::nanoseconds longest{0};
    std::map<std::string, std::size_t> results;
    std::size_t rounds = 0;
    const std::size_t max_rounds = 50 + o.events / 5;
    for (;; ++rounds) {
      {
        std::lock_guard lock(mutex);
        append(*writer, local() % 40, "app_activated");
      }
      const auto t0 = Steady::now();
      const auto result = sync::sync_pending(client, device, *writer, clock);
      const auto took = Steady::now() - t0;
      longest = std::max(longest, took);
      ++results[result ? "ok" : outcome_name(result.error())];

      std::vector<std::string> problems;
      if (took > bound) {
        problems.push_back(fmt::format(
            "an upload round took {} ms, more than the {} ms allowed",
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), bound.count()));
      }
      const auto log = read_log(tmp.file("events.db"));
      auto found = ledger_problems(ledger, log);
      problems.insert(problems.end(), found.begin(), found.end());
      const bool all_in = appended.load() >= o.events;
      const bool drained = all_in && std::all_of(log.events.begin(), log.events.end(),
                                                 [](const LoggedEvent& e) { return e.synced; });
      if (drained) {
        auto more = final_problems(log);
        problems.insert(problems.end(), more.begin(), more.end());
      } else if (rounds >= max_rounds) {
        problems.push_back(fmt::format("the log did not drain in {} rounds", rounds));
      }
      if (!problems.empty()) {
        std::fprintf(stderr, "round %zu of seed %llu failed:\n", rounds + 1,
                     static_cast<unsigned long long>(o.seed));
        for (const auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
        return 1;
      }
      if (drained) break;
    }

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
    std::printf("\n  rounds:");
    for (const auto& [r, n] : results) std::printf(" %s %zu;", r.c_str(), n);
    std::printf("\n");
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
  lumenwick::soak::Soak soak(lumenwick::soak::parse_options(argc, argv));
  return soak.run();
}
