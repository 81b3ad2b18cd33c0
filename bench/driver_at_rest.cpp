// The driver at rest, run by hand: the real driver loop, paired and outside a window (or, with
// --grace, inside a window with a watched application in front), on the real clocks, the real
// zone source and a stored credentials file, with a shell that only counts what reaches it; and a
// bare loop that sleeps 50 ms and does nothing else. The two take turns for several rounds in the
// same run; each round prints the thread's CPU time per pass (CLOCK_THREAD_CPUTIME_ID of that
// thread) and its wake-ups per second (voluntary context switches of the thread), then the medians
// and the driver's ratio to the bare loop.
//
//   bench_driver_at_rest [--seconds N] [--rounds R] [--grace]
//   taskset -c 0,1 build/dev/bench/bench_driver_at_rest --seconds 60
//
// N seconds for each of the two in all (default 60), split into R rounds each (default 6).

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/linux/system_clock.h"
#include "lumenwick/platform/secret_store.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace lumenwick;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// The real clocks; the driver's sleeps are counted, one per pass.
class CountingClock final : public time::Clock {
 public:
  time::Instant now_utc() const override { return real_.now_utc(); }
  std::chrono::nanoseconds awake() const override { return real_.awake(); }
  std::chrono::nanoseconds since_boot() const override { return real_.since_boot(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    sleeps.fetch_add(1, std::memory_order_relaxed);
    real_.sleep_for(d);
  }
  bool sleep_noticing(std::chrono::nanoseconds d, int notices) override {
    sleeps.fetch_add(1, std::memory_order_relaxed);
    return real_.sleep_noticing(d, notices);
  }
  std::atomic<std::uint64_t> sleeps{0};

 private:
  time::RealClock real_;
};

// A shell that keeps nothing but counts what would reach the main loop.
class CountingShell final : public platform::ShellPort {
 public:
  explicit CountingShell(fs::path dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, std::string> app_data_dir() const override { return dir_; }
  std::expected<void, std::string> emit(std::string_view, const nlohmann::ordered_json&) override {
    emits.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::expected<bool, std::string> set_tray_title(std::string_view, std::string_view) override {
    titles.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<std::uint64_t> emits{0};
  std::atomic<std::uint64_t> titles{0};

 private:
  fs::path dir_;
};

class MemorySecrets final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view item) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::string(item));
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<bool, std::string> contains(std::string_view item) override {
    std::lock_guard lock(mutex_);
    return items_.contains(std::string(item));
  }
  std::expected<void, std::string> write(std::string_view item, std::string_view value) override {
    std::lock_guard lock(mutex_);
    items_[std::string(item)] = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view item) override {
    std::lock_guard lock(mutex_);
    items_.erase(std::string(item));
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

struct Usage {
  double cpu_us = 0;
  std::uint64_t voluntary = 0;
};

pid_t this_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::uint64_t voluntary_switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::strtoull(line.c_str() + std::strlen("voluntary_ctxt_switches:"), nullptr, 10);
    }
  }
  return 0;
}

double thread_cpu_us(pthread_t thread) {
  clockid_t id;
  if (pthread_getcpuclockid(thread, &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// A thread that runs `body(stop)` until told to stop; its CPU time and wake-ups are read from
// outside while it runs.
class Runner {
 public:
  template <class F>
  explicit Runner(F body) {
    thread_ = std::thread([this, body = std::move(body)]() mutable {
      tid_.store(this_tid());
      body(stop_);
    });
    while (tid_.load() == 0) std::this_thread::sleep_for(1ms);
  }
  ~Runner() {
    stop_.store(true);
    thread_.join();
  }
  Usage usage() { return Usage{thread_cpu_us(thread_.native_handle()), voluntary_switches(tid_)}; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

struct Round {
  double cpu_per_pass_us;
  double wakeups_per_s;
  std::uint64_t passes;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Measures `runner` for `length`, after a settling second; passes from `passes()`.
template <class Passes>
Round measure(Runner& runner, std::chrono::seconds length, Passes passes) {
  std::this_thread::sleep_for(1s);
  const Usage a = runner.usage();
  const std::uint64_t p0 = passes();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  const Usage b = runner.usage();
  const std::uint64_t p1 = passes();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t n = std::max<std::uint64_t>(p1 - p0, 1);
  return Round{(b.cpu_us - a.cpu_us) / static_cast<double>(n),
               static_cast<double>(b.voluntary - a.voluntary) / secs, p1 - p0};
}

// "HH:MM" of a local time of day `offset` from now in the system's zone.
config::TimeOfDay local_time_of_day(const time::Zone& zone, std::chrono::minutes offset) {
  const auto local = zone.to_local(time::RealClock().now_utc() + offset);
  return config::TimeOfDay{.hour = static_cast<std::uint32_t>(local.hour.count()),
                           .minute = static_cast<std::uint32_t>(local.minute.count())};
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 6;
  bool grace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--grace") {
      grace = true;
    } else {
      die("usage: bench_driver_at_rest [--seconds N] [--rounds R] [--grace]");
    }
  }
  if (seconds < 1 || rounds < 1) die("seconds and rounds must be positive");
  const auto round_length = std::chrono::seconds(std::max(1, seconds / rounds));

  // A data directory of its own, paired: both records stored, the tokens in memory. The service
  // address refuses connections at once, as an unreachable service would, after a while.
  char tmpl[] = "/tmp/lw-bench-rest-XXXXXX";
  if (!::mkdtemp(tmpl)) die("no temporary directory");
  const fs::path data_dir = fs::path(tmpl) / "data";
  fs::create_directories(data_dir);
  auto secrets = std::make_shared<MemorySecrets>();
  {
    credentials::StoredAllCreds creds;
    credentials::SessionCreds session;
    session.session_jwt = "jwt";
    session.refresh_token = "refresh";
    session.base_url = "http://127.0.0.1:9";
    session.streak_current_days = 12;
    creds.session = session;
    creds.device =
        credentials::StoredCredentials{"dev-bench", "device-token", "http://127.0.0.1:9"};
    auto saved = credentials::CredentialsStore(secrets).save_all(
        credentials::credentials_path(data_dir), creds);
    if (!saved) die(saved.error());
  }

  auto clock = std::make_shared<CountingClock>();
  auto shell = std::make_shared<CountingShell>(data_dir);
  auto zones = std::make_shared<time::SystemTimeZoneSource>();
  app::AppHandle app;
  app.shell = std::make_shared<driver::ChangesOnlyShellPort>(shell);
  app.clock = clock;
  app.zones = zones;
  app.system_clock = std::make_shared<linux_impl::LinuxSystemClock>();
  app.secrets = secrets;
  app.app_version = "bench";

  config::Config config;
  for (const auto& a : watched_apps::bundled_catalog().apps)
    config.watched_apps.push_back(a.bundle_id);
  std::optional<std::string> frontmost;
  const time::Zone zone = time::Zone::find(zones->current_zone_name()).value_or(time::Zone::utc());
  if (grace) {
    // The window began an hour ago and ends in eight; a watched application is in front.
    config.default_window.start = local_time_of_day(zone, -60min);
    config.default_window.end = local_time_of_day(zone, 8h);
    frontmost = config.watched_apps.front();
  } else {
    // The window is far from now.
    config.default_window.start = local_time_of_day(zone, 6h);
    config.default_window.end = local_time_of_day(zone, 8h);
  }

  auto [etx, erx] = util::channel<platform::SystemEvent>();
  auto [ctx, crx] = util::channel<driver::DriverCommand>();
  auto shared =
      std::make_shared<util::Guarded<driver::SharedState>>(driver::initial_shared_state(config));
  driver::LoopInputs in{
      std::move(erx),
      std::move(crx),
      app,
      config,
      data_dir,
      frontmost,
      shared,
      std::make_shared<util::Guarded<std::optional<driver::Driver>>>(),
      std::make_shared<util::Guarded<std::optional<platform::SystemEventReceiver>>>(),
      {}};
  auto loop = std::make_unique<driver::DriverLoop>(std::move(in));
  if (auto ok = loop->start(); !ok) die(ok.error());

  std::vector<double> driver_cpu, driver_wakeups, bare_cpu, bare_wakeups, ratios;
  std::printf("%s, %d rounds of %lld s each\n",
              grace ? "grace (a watched app in front, inside a window)"
                    : "at rest (paired, outside a window)",
              rounds, static_cast<long long>(round_length.count()));
  std::printf("%-8s %6s %16s %14s %8s\n", "round", "", "CPU per pass µs", "wake-ups / s", "passes");
  // The driver's passes, as its thread runs them: a pass, then the 50 ms sleep.
  const auto run_driver = [&](int r) {
    const auto emits0 = shell->emits.load();
    const auto titles0 = shell->titles.load();
    const auto quiet0 = loop->quiet_passes();
    Round got{};
    {
      Runner runner([&](std::atomic<bool>& stop) {
        while (!stop.load() && loop->pass() == driver::DriverLoop::PassOutcome::Continue) {
          loop->wait();
        }
      });
      got = measure(runner, round_length, [&] { return clock->sleeps.load(); });
    }
    // Read once the thread has stopped: the count is the loop's own.
    const auto quiet = loop->quiet_passes() - quiet0;
    driver_cpu.push_back(got.cpu_per_pass_us);
    driver_wakeups.push_back(got.wakeups_per_s);
    std::printf(
        "%-8d %6s %16.1f %14.2f %8llu   (%llu quiet; to the shell: %llu events, %llu titles)\n",
        r + 1, "driver", got.cpu_per_pass_us, got.wakeups_per_s,
        static_cast<unsigned long long>(got.passes), static_cast<unsigned long long>(quiet),
        static_cast<unsigned long long>(shell->emits.load() - emits0),
        static_cast<unsigned long long>(shell->titles.load() - titles0));
  };
  // The floor: a thread that only sleeps 50 ms at a time.
  const auto run_bare = [&](int r) {
    std::atomic<std::uint64_t> bare_passes{0};
    Runner runner([&](std::atomic<bool>& stop) {
      time::RealClock real;
      while (!stop.load()) {
        real.sleep_for(50ms);
        bare_passes.fetch_add(1, std::memory_order_relaxed);
      }
    });
    const Round got = measure(runner, round_length, [&] { return bare_passes.load(); });
    bare_cpu.push_back(got.cpu_per_pass_us);
    bare_wakeups.push_back(got.wakeups_per_s);
    std::printf("%-8d %6s %16.1f %14.2f %8llu\n", r + 1, "bare", got.cpu_per_pass_us,
                got.wakeups_per_s, static_cast<unsigned long long>(got.passes));
  };
  // The two take turns, and which goes first alternates too: a drift in the machine's load
  // then weighs on both alike.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      run_driver(r);
      run_bare(r);
    } else {
      run_bare(r);
      run_driver(r);
    }
    if (bare_cpu.back() > 0) ratios.push_back(driver_cpu.back() / bare_cpu.back());
  }
  const double dc = median(driver_cpu), bc = median(bare_cpu);
  const double dw = median(driver_wakeups), bw = median(bare_wakeups);
  std::printf("median   driver %.1f µs/pass, %.2f wake-ups/s; bare %.1f µs/pass, %.2f wake-ups/s\n",
              dc, dw, bc, bw);
  std::printf("ratio    CPU %.2f x (median of the rounds' own ratios %.2f x), wake-ups %.2f x\n",
              bc > 0 ? dc / bc : 0.0, median(ratios), bw > 0 ? dw / bw : 0.0);
  loop.reset();
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
