// Crash soak: the driver loop, busy inside a downtime window, killed with SIGKILL at random
// moments and started again, over and over.
//
// The parent hosts the fake service and starts each run as a child process (this program again,
// with --child). The child runs the real set-up and the real driver loop on the real event log and
// data folder, with a scripted activity source (watched and other applications coming to the
// front, so countdowns start, run out or resolve; usage is sampled; events and usage go to the
// service) on a clock that runs `factor` times faster than real time, shared by every run. After
// each kill the parent checks the data folder: every JSON file parses, the configuration and the
// credentials still read, PRAGMA integrity_check answers "ok", the sequence numbers run without a
// hole, every event seen before is still there, every event the service acknowledged is still
// there, and no event is marked delivered that the service did not acknowledge. After each
// restart the child reports what its restart recovery left, and the parent checks it against the
// log it saw before the restart: a dangling window before its planned end is resumed (fallen when
// a violation followed its start, in its countdown when one was saved for that night), one past
// its planned end is closed "after_gap" with `clean` following the violation rows, and no window
// is open otherwise.
//
//   crash_soak [--kills N] [--seed S] [--start NS] [--factor F] [--max-life-ms M] [--keep]
//
// Exit status 0 when every check held; the seed and the clock's start are printed first, so a
// failing soak can be repeated with --seed and --start (the kills' moments still vary with the
// machine's pace); --keep keeps the data folder of a failure.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/setup.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/driver/windows.h"
#include "lumenwick/json/read.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/util/file.h"
#include "lumenwick/watched_apps/watched_apps.h"
#include "soak_checks.h"
#include "support/app/test_app.h"
#include "support/fake_service.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

namespace lumenwick::soak {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The test host name that the children's client maps to the fake service's loopback port (the
// driver's set-up removes credentials that name a loopback address).
constexpr std::string_view kHost = "lumenwick-soak.test";
constexpr std::string_view kDeviceToken = "soak-device-token";
constexpr std::string_view kSessionToken = "soak-session-token";
constexpr std::string_view kRefreshToken = "soak-refresh-token";
// The runs' clock starts at 20:58 UTC of the real day, two minutes before the default window
// opens: near the files' own times, so what the set-up judges by the age of a file (the
// temporaries of writes cut short) it judges as on a real machine.
time::Instant start_instant() {
  const auto now = time::RealClock().now_utc();
  return std::chrono::floor<std::chrono::days>(now) + std::chrono::hours(20) +
         std::chrono::minutes(58);
}
// The child's real pause between passes.
constexpr auto kRealPassSleep = 5ms;

std::int64_t unix_ns(time::Instant t) { return t.time_since_epoch().count(); }
time::Instant from_ns(std::int64_t ns) { return time::Instant(std::chrono::nanoseconds(ns)); }

// One fast clock for every run: `factor` times real time since `origin` (a steady-clock reading
// of the parent, which every process of the machine shares), from the instant `start`. The
// machine never sleeps, so the three clocks advance together.
class FastClock final : public time::Clock {
 public:
  FastClock(time::Instant start, std::int64_t origin_ns, std::int64_t factor)
      : start_(start), origin_ns_(origin_ns), factor_(factor) {}
  time::Instant now_utc() const override { return start_ + elapsed(); }
  std::chrono::nanoseconds awake() const override { return 1h + elapsed(); }
  std::chrono::nanoseconds since_boot() const override { return 1h + elapsed(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d / factor_);
  }

 private:
  std::chrono::nanoseconds elapsed() const {
    const auto real = Steady::now().time_since_epoch().count() - origin_ns_;
    return std::chrono::nanoseconds(real * factor_);
  }
  time::Instant start_;
  std::int64_t origin_ns_;
  std::int64_t factor_;
};

struct Options {
  int kills = 20;
  std::uint64_t seed = 0;
  std::int64_t factor = 1000;
  int max_life_ms = 600;
  bool keep = false;
  // Child only.
  bool child = false;
  std::string data_dir;
  int port = 0;
  std::int64_t origin_ns = 0;
  std::int64_t start_ns = 0;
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
    if (a == "--kills") {
      o.kills = std::stoi(next());
    } else if (a == "--seed") {
      o.seed = std::stoull(next());
    } else if (a == "--factor") {
      o.factor = std::stoll(next());
    } else if (a == "--max-life-ms") {
      o.max_life_ms = std::stoi(next());
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--child") {
      o.child = true;
    } else if (a == "--data") {
      o.data_dir = next();
    } else if (a == "--port") {
      o.port = std::stoi(next());
    } else if (a == "--origin") {
      o.origin_ns = std::stoll(next());
    } else if (a == "--start") {
      o.start_ns = std::stoll(next());
    } else {
      std::cerr << "unknown argument " << a
                << "\nusage: crash_soak [--kills N] [--seed S] [--start NS] [--factor F] "
                   "[--max-life-ms M] [--keep]\n";
      std::exit(2);
    }
  }
  return o;
}

// ---- the child: one run of the driver ----------------------------------------------------------

int child_main(const Options& o) {
  auto clock = std::make_shared<FastClock>(from_ns(o.start_ns), o.origin_ns, o.factor);
  auto fakes = testing::make_test_app({.data_dir = o.data_dir, .clock = clock});
  app::AppHandle app = fakes.handle;
  app.diagnostics = std::make_shared<platform::StderrDiagnostics>();
  app.client_options.resolve = {fmt::format("{}:{}:127.0.0.1", kHost, o.port)};
  // The tokens live in the secret store, which does not outlive a process: each run finds them
  // there again, as it would in the desktop's keyring.
  (void)fakes.secrets->write(credentials::kDeviceTokenItem, kDeviceToken);
  (void)fakes.secrets->write(credentials::kSessionTokenItem, kSessionToken);
  (void)fakes.secrets->write(credentials::kRefreshTokenItem, kRefreshToken);

  auto prepared = driver::prepare_driver(app);
  if (!prepared) {
    std::fprintf(stderr, "set-up failed: %s\n", prepared.error().c_str());
    return 3;
  }
  auto [events_tx, events_rx] = util::channel<platform::SystemEvent>();
  auto [commands_tx, commands_rx] = util::channel<driver::DriverCommand>();
  driver::LoopInputs inputs{
      .system_events = std::move(events_rx),
      .commands = std::move(commands_rx),
      .app = app,
      .config = std::move(prepared->config),
      .data_dir = prepared->data_dir,
      .frontmost_app = std::nullopt,
      .shared = prepared->shared,
      .driver_slot = std::make_shared<util::Guarded<std::optional<driver::Driver>>>(),
      .receiver_slot =
          std::make_shared<util::Guarded<std::optional<platform::SystemEventReceiver>>>(),
      .idle_probe = {}};
  driver::DriverLoop loop(std::move(inputs));

  const time::Instant before = clock->now_utc();
  if (auto started = loop.start(); !started) {
    std::fprintf(stderr, "driver start failed: %s\n", started.error().c_str());
    return 3;
  }
  const time::Instant after = clock->now_utc();
  const auto& open = loop.window().open;
  const std::string report = fmt::format(
      "recovered {} {} {} {} {}\n", unix_ns(before), unix_ns(after),
      open ? std::to_string(unix_ns(open->started_at)) : "-",
      open ? std::to_string(unix_ns(open->planned_end)) : "-", driver::state_name(loop.state()));
  if (::write(STDOUT_FILENO, report.data(), report.size()) < 0) return 3;

  // The activity: another application comes to the front every 100 s on average (of the
  // runs' clock): after a watched one always another, else a watched one half of the time. So
  // countdowns start and mostly resolve, and now and then one runs out (more often when a
  // restart comes in the middle of one).
  std::vector<std::string> watched;
  for (const auto& a : watched_apps::bundled_catalog().apps) {
    watched.push_back(a.bundle_id);
    if (watched.size() == 4) break;
  }
  std::mt19937_64 rng(o.seed);
  const auto pass_sleep =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kRealPassSleep) * o.factor;
  const auto switch_odds = static_cast<std::uint64_t>(
      std::max<std::int64_t>(1, std::chrono::nanoseconds(100s) / pass_sleep));
  bool in_front_watched = false;
  for (;;) {
    if (rng() % switch_odds == 0) {
      const bool watched_one = !in_front_watched && rng() % 2 == 0;
      in_front_watched = watched_one;
      std::string id = watched_one ? watched[rng() % watched.size()] : "org.example.notes";
      std::string name = watched_one ? "Watched" : "Notes";
      events_tx.send(platform::SystemEvent::AppActivated{
          platform::ForegroundApp{std::move(id), std::move(name)}});
    }
    if (loop.pass() == driver::DriverLoop::PassOutcome::Ended) {
      std::fprintf(stderr, "the driver loop ended\n");
      return 4;
    }
    clock->sleep_for(pass_sleep);
  }
}

// ---- the parent --------------------------------------------------------------------------------

struct Failure {
  std::vector<std::string> problems;
  void add(std::string p) { problems.push_back(std::move(p)); }
  void add(const std::vector<std::string>& ps) {
    problems.insert(problems.end(), ps.begin(), ps.end());
  }
};

// The dangling window as the log stood before a restart.
struct Dangling {
  std::uint64_t seq = 0;
  time::Instant started_at;
  time::Instant planned_end;
  std::string night;
  bool fell = false;         // a violation row follows its start
  bool grace_saved = false;  // "grace_state.json" holds a countdown of that night
};

// A window that restart recovery closed: its closing row is checked at the next kill.
struct ClosedByRecovery {
  std::uint64_t started_seq = 0;
  bool fell = false;
};

std::optional<Dangling> dangling_window(const LogSnapshot& log,
                                        const std::filesystem::path& data_dir) {
  const LoggedEvent* started = nullptr;
  for (const auto& e : log.events) {
    if (e.type == "window_started") started = &e;
  }
  if (!started) return std::nullopt;
  Dangling d;
  d.seq = started->seq;
  for (const auto& e : log.events) {
    if (e.seq <= started->seq) continue;
    if (e.type == "window_completed") return std::nullopt;
    if (e.type == "violation") d.fell = true;
  }
  const auto payload = nlohmann::json::parse(started->payload, nullptr, false);
  const auto started_at = time::parse_rfc3339(started->occurred_at);
  if (!started_at || !payload.is_object() || !payload.contains("planned_end") ||
      !payload["planned_end"].is_string() || !payload.contains("night")) {
    return std::nullopt;  // not a row this driver writes; reported by the caller
  }
  const auto planned_end = time::parse_rfc3339(payload["planned_end"].get<std::string>());
  if (!planned_end) return std::nullopt;
  d.started_at = *started_at;
  d.planned_end = *planned_end;
  d.night = payload["night"].get<std::string>();

  if (auto text = util::read_file(data_dir / driver::kGraceStateFile)) {
    auto file = json::parse_any(*text);
    if (file && file->is_object() && file->contains("window_date") && file->contains("state") &&
        (*file)["window_date"] == d.night) {
      auto state = json::parse_value((*file)["state"], state_machine::State::deserialize);
      d.grace_saved = state && state->is<state_machine::State::Grace>();
    }
  }
  return d;
}

struct Report {
  time::Instant before;
  time::Instant after;
  std::optional<time::Instant> open_started;
  std::optional<time::Instant> open_planned_end;
  std::string state;
};

std::optional<Report> parse_report(const std::string& line) {
  char open[32] = {}, end[32] = {}, state[32] = {};
  long long before = 0, after = 0;
  if (std::sscanf(line.c_str(), "recovered %lld %lld %31s %31s %31s", &before, &after, open, end,
                  state) != 5) {
    return std::nullopt;
  }
  Report r{from_ns(before), from_ns(after), {}, {}, state};
  if (std::string(open) != "-") r.open_started = from_ns(std::stoll(open));
  if (std::string(end) != "-") r.open_planned_end = from_ns(std::stoll(end));
  return r;
}

// The instant of the last heartbeat ("alive.json"), when the file reads.
std::optional<time::Instant> heartbeat_at(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / "alive.json");
  if (!text) return std::nullopt;
  const auto file = nlohmann::json::parse(*text, nullptr, false);
  if (!file.is_object() || !file.contains("at") || !file["at"].is_string()) return std::nullopt;
  return time::parse_rfc3339(file["at"].get<std::string>());
}

// What restart recovery must have done, given the log before the restart.
void check_recovery(const std::optional<Dangling>& before, const Report& r, Failure& f,
                    std::optional<ClosedByRecovery>& closed) {
  if (!before) {
    if (r.open_started) f.add("no window was dangling, yet the restart has one open");
    return;
  }
  const bool must_resume = before->planned_end > r.after;
  const bool must_close = before->planned_end <= r.before;
  if (r.open_started) {
    if (must_close) f.add("a window past its planned end was resumed instead of closed");
    if (*r.open_started != before->started_at || r.open_planned_end != before->planned_end) {
      f.add(fmt::format("the resumed window runs {}..{}, the log's from {} to {}",
                        unix_ns(*r.open_started),
                        unix_ns(r.open_planned_end.value_or(time::Instant{})),
                        unix_ns(before->started_at), unix_ns(before->planned_end)));
    }
    const std::string expected =
        before->fell ? "violation" : (before->grace_saved ? "grace" : "monitoring");
    if (r.state != expected) {
      f.add(fmt::format("the resumed window is in state {}, expected {}", r.state, expected));
    }
  } else {
    if (must_resume) f.add("a dangling window before its planned end was not resumed");
    closed = ClosedByRecovery{before->seq, before->fell};
  }
}

// The closing row that restart recovery wrote for a window it closed.
void check_closed(const ClosedByRecovery& c, const LogSnapshot& log, Failure& f) {
  for (const auto& e : log.events) {
    if (e.seq <= c.started_seq || e.type != "window_completed") continue;
    const auto p = nlohmann::json::parse(e.payload, nullptr, false);
    if (!p.is_object() || p.value("ended", "") != "after_gap") {
      f.add(fmt::format("the window closed at restart ended with {}", e.payload));
    } else if (p.value("clean", !c.fell) == c.fell) {
      f.add(fmt::format("the window closed at restart says clean={} though it {}",
                        p.value("clean", false), c.fell ? "fell" : "did not fall"));
    }
    return;
  }
  f.add("the window closed at restart has no window_completed row");
}

// The checks of the data folder while no run is alive.
void check_folder(const std::filesystem::path& data_dir, const LogSnapshot& log,
                  const std::vector<LoggedEvent>& previous, const EventLedger& ledger, Failure& f) {
  f.add(json_file_problems(data_dir));
  if (std::filesystem::exists(data_dir / "config.json")) {
    auto text = util::read_file(data_dir / "config.json");
    if (!text || !config::Config::from_json_string(*text)) {
      f.add("config.json does not read as the configuration");
    }
  }
  {
    auto creds = credentials::CredentialsStore(std::make_shared<testing::InMemorySecretStore>())
                     .load_without_tokens(credentials::credentials_path(data_dir));
    if (!creds || !creds->session || !creds->device) {
      f.add("credentials.json no longer holds both records");
    }
  }
  // A first run killed before its set-up made the log leaves none.
  if (previous.empty() && !std::filesystem::exists(data_dir / "events.db")) return;
  f.add(log_problems(log));
  for (const auto& old : previous) {
    if (old.seq > log.events.size() || log.events[old.seq - 1].seq != old.seq ||
        log.events[old.seq - 1].event_id != old.event_id) {
      f.add(fmt::format("event {} ({}) committed before is gone", old.seq, old.type));
      break;
    }
  }
  f.add(ledger_problems(ledger, log));
}

// The runs' clock, read in the parent.
time::Instant fast_now(const Options& o) {
  return FastClock(from_ns(o.start_ns), o.origin_ns, o.factor).now_utc();
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, where the report comes
};

Child spawn(const Options& o, const std::filesystem::path& data_dir, int port,
            std::uint64_t run_seed, const std::filesystem::path& log_path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const std::vector<std::string> args = {"/proc/self/exe", "--child",
                                         "--data",         data_dir.string(),
                                         "--port",         std::to_string(port),
                                         "--origin",       std::to_string(o.origin_ns),
                                         "--start",        std::to_string(o.start_ns),
                                         "--factor",       std::to_string(o.factor),
                                         "--seed",         std::to_string(run_seed)};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int err = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// The report line, or none when the child ends or `timeout` passes first.
std::optional<std::string> read_report(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Steady::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

std::string tail_of(const std::filesystem::path& path) {
  auto text = util::read_file(path).value_or("");
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

int parent_main(Options o) {
  if (o.start_ns == 0) o.start_ns = unix_ns(start_instant());
  std::printf("crash soak: seed %llu, %d kills, clock factor %lld from %s (--start %lld)\n",
              static_cast<unsigned long long>(o.seed), o.kills, static_cast<long long>(o.factor),
              time::rfc3339_offset(from_ns(o.start_ns)).c_str(),
              static_cast<long long>(o.start_ns));
  std::fflush(stdout);
  std::mt19937_64 rng(o.seed);
  testing::TempDir tmp;
  const auto data_dir = tmp.path() / "data";
  const auto child_log = tmp.path() / "run.log";
  std::filesystem::create_directories(data_dir);

  // The service: events acknowledged through the batch's end, usage accepted, the device
  // report taken, the profile, the nights and the account settings answered (so every run
  // saves its session record and its caches as it starts); everything else answers 404.
  // The ledger outlives the service, whose threads may still be answering a killed run.
  EventLedger ledger;
  testing::FakeService service(std::chrono::hours(24));
  service.on("POST", "/v1/devices/dev-soak/events", [&](const testing::RecordedRequest& r) {
    const auto batch_max = ledger.receive(r.body);
    if (!batch_max) return testing::Reply::json(400, R"({"error":"bad batch"})");
    ledger.acknowledge(*batch_max, *batch_max);
    return testing::Reply::json(200, fmt::format(R"({{"acked_seq":{}}})", *batch_max));
  });
  service.on("POST", "/v1/devices/dev-soak/usage", [](const testing::RecordedRequest& r) {
    const auto rows = nlohmann::json::parse(r.body, nullptr, false);
    return testing::Reply::json(
        200, fmt::format(R"({{"accepted":{}}})", rows.is_array() ? rows.size() : 0));
  });
  service.on("PATCH", "/v1/devices/me", testing::Reply::empty(204));
  service.on("GET", "/v1/me",
             testing::Reply::json(200, R"({"email":"soak@example.com","handle":"soak",)"
                                       R"("wall_rest_opt_in":false,)"
                                       R"("streak":{"current_days":3,"longest_days":9}})"));
  service.on("GET", "/v1/me/nights",
             testing::Reply::json(200, R"({"current_days":3,"longest_days":9,)"
                                       R"("today":"2025-03-01","nights":[]})"));
  service.on("GET", "/v1/me/account-settings",
             testing::Reply::json(200, R"({"version":1,"settings":null,"month_key":"2025-03",)"
                                       R"("overrides_remaining":2,"pauses_remaining":4,)"
                                       R"("paused_nights":[],"locked_until":null})"));

  {
    credentials::SessionCreds session;
    session.session_jwt = kSessionToken;
    session.refresh_token = kRefreshToken;
    session.base_url = service.base_url_for(kHost);
    credentials::StoredCredentials device{"dev-soak", std::string(kDeviceToken),
                                          service.base_url_for(kHost)};
    auto saved = credentials::CredentialsStore(std::make_shared<testing::InMemorySecretStore>())
                     .save_all(credentials::credentials_path(data_dir),
                               credentials::StoredAllCreds{session, device});
    if (!saved) {
      std::fprintf(stderr, "cannot store the credentials: %s\n", saved.error().c_str());
      return 2;
    }
  }

  {
    // A countdown of 25 minutes, long enough to outlast a restart or two on the fast clock (on
    // a loaded machine a start takes half a second or more, minutes of the runs' clock).
    config::Config config = config::Config::defaults();
    config.grace_seconds = 1500;
    if (auto written = util::write_file_atomic(data_dir / "config.json", config.to_json_string());
        !written) {
      std::fprintf(stderr, "cannot write config.json: %s\n", written.error().c_str());
      return 2;
    }
  }
  o.origin_ns = Steady::now().time_since_epoch().count();
  const auto started = Steady::now();
  std::vector<LoggedEvent> previous;
  std::optional<ClosedByRecovery> closed;
  std::map<std::string, int> outcomes;  // what each restart's recovery did
  std::size_t max_temporaries = 0;
  std::chrono::nanoseconds longest_startup{0}, total_startup{0};  // spawn to recovery report
  int startups = 0;
  std::set<std::uint64_t> outage_decided;  // windows whose end was given an outage or not
  for (int run = 1; run <= o.kills; ++run) {
    const auto before = read_log(data_dir / "events.db");
    const auto dangling = std::filesystem::exists(data_dir / "events.db")
                              ? dangling_window(before, data_dir)
                              : std::nullopt;
    const std::uint64_t last_seq = before.events.empty() ? 0 : before.events.back().seq;
    const auto heartbeat = heartbeat_at(data_dir);
    // The time since the last heartbeat overlaps the dangling window: recovery judges it first,
    // with a gap row ahead of anything else it writes.
    std::optional<std::uint64_t> gap_row_at;
    Child child = spawn(o, data_dir, service.port(), rng(), child_log);
    if (child.pid < 0) {
      std::fprintf(stderr, "cannot start a run\n");
      return 2;
    }
    // One kill in ten comes early, while the set-up or the recovery may still be at work.
    const bool early = rng() % 10 == 0;
    Failure f;
    std::optional<Report> report;
    if (early) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    } else {
      const auto spawned = Steady::now();
      auto line = read_report(child.out, 20s);
      const auto startup = Steady::now() - spawned;
      longest_startup = std::max(longest_startup, startup);
      total_startup += startup;
      ++startups;
      if (!line) {
        f.add("the run gave no recovery report");
      } else if (!(report = parse_report(*line))) {
        f.add("unreadable recovery report: " + *line);
      } else {
        check_recovery(dangling, *report, f, closed);
        if (dangling && heartbeat &&
            *heartbeat + 1s < std::min(report->before, dangling->planned_end)) {
          gap_row_at = last_seq + 1;
        }
        ++outcomes[report->open_started ? "resumed" : (dangling ? "closed" : "none dangling")];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (o.max_life_ms + 1)));
    }
    const time::Instant killed_at = fast_now(o);
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      f.add(fmt::format("the run ended by itself before the kill (status {:#x})", status));
    } else {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    ::close(child.out);

    const auto after = read_log(data_dir / "events.db");
    check_folder(data_dir, after, previous, ledger, f);
    if (gap_row_at) {
      const bool there = after.events.size() >= *gap_row_at &&
                         after.events[*gap_row_at - 1].type == "monitoring_gap";
      if (!there)
        f.add(fmt::format("the restart's first row ({}) is no monitoring_gap", *gap_row_at));
    }
    if (closed && report) {
      check_closed(*closed, after, f);
      closed.reset();
    }
    max_temporaries = std::max(max_temporaries, leftover_temporaries(data_dir));
    if (!f.problems.empty()) {
      std::fprintf(stderr, "run %d of seed %llu failed:\n", run,
                   static_cast<unsigned long long>(o.seed));
      for (const auto& p : f.problems) std::fprintf(stderr, "  %s\n", p.c_str());
      std::fprintf(stderr, "the run's diagnostics (end):\n%s\n", tail_of(child_log).c_str());
      if (o.keep) {
        const auto kept =
            std::filesystem::temp_directory_path() / fmt::format("crash-soak-{}", o.seed);
        std::filesystem::copy(tmp.path(), kept, std::filesystem::copy_options::recursive);
        std::fprintf(stderr, "data folder kept in %s\n", kept.c_str());
      }
      return 1;
    }
    previous = after.events;
    service.clear_requests();
    // Every other night, a kill shortly before the window's planned end is followed by an
    // outage past it, so the next start finds the window dangling and closes it.
    if (const auto d = dangling_window(after, data_dir);
        d && !outage_decided.contains(d->seq) && d->planned_end > killed_at &&
        d->planned_end - killed_at < std::chrono::seconds(3) * o.factor) {
      outage_decided.insert(d->seq);
      if (rng() % 2 == 0) {
        std::this_thread::sleep_for((d->planned_end - killed_at) / o.factor +
                                    std::chrono::milliseconds(rng() % 300));
      }
    }
    if (run % 100 == 0 && run < o.kills) {
      std::printf("  %d kills, %zu events, %.0f s\n", run, after.events.size(),
                  std::chrono::duration<double>(Steady::now() - started).count());
      std::fflush(stdout);
    }
  }

  const auto wall = std::chrono::duration<double>(Steady::now() - started).count();
  const auto final_log = read_log(data_dir / "events.db");
  std::size_t synced = 0;
  std::map<std::string, std::size_t> types;
  for (const auto& e : final_log.events) {
    synced += e.synced ? 1 : 0;
    ++types[e.type];
  }
  std::printf(
      "crash soak passed: %d kills in %.1f s; %zu events, %zu delivered; the service took %zu "
      "uploads, %zu events, %zu again after a lost answer; restarts: %d resumed a window, %d "
      "closed one, %d found none dangling; at most %zu leftover temporary files\n  events:",
      o.kills, wall, final_log.events.size(), synced, ledger.request_count(),
      ledger.received_count(), ledger.duplicate_count(), outcomes["resumed"], outcomes["closed"],
      outcomes["none dangling"], max_temporaries);
  for (const auto& [type, n] : types) std::printf(" %s %zu;", type.c_str(), n);
  std::printf(
      "\n  start to recovered: %.0f ms on average, %.0f ms at most\n",
      std::chrono::duration<double, std::milli>(total_startup).count() / std::max(startups, 1),
      std::chrono::duration<double, std::milli>(longest_startup).count());
  if (o.kills >= 5 && ledger.request_count() == 0) {
    std::fprintf(stderr, "no event upload reached the service: the soak did not exercise it\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace lumenwick::soak

int main(int argc, char** argv) {
  ::setenv("no_proxy", "*", 1);
  const auto options = lumenwick::soak::parse_options(argc, argv);
  return options.child ? lumenwick::soak::child_main(options)
                       : lumenwick::soak::parent_main(options);
}
