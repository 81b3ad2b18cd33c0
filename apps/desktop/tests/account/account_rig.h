#pragma once
// Fakes for the account flows: a temporary data directory, the fake service, an in-memory secret
// store, a recording shell, captured diagnostics and a hand-driven clock whose sleeps can be held.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/app/app_handle.h"
#include "lumenwick/shell/app_state.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/util/channel.h"
#include "support/app/test_app.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::credentials {

// Failure messages show the records without their tokens.
inline void PrintTo(const SessionCreds& s, std::ostream* os) {
  *os << "SessionCreds{base_url=" << s.base_url << ", handle=" << s.handle.value_or("none")
      << ", email=" << s.email.value_or("none") << ", opt_in=" << s.wall_rest_opt_in
      << ", streak=" << s.streak_current_days << "/" << s.streak_longest_days << ", fetched="
      << (s.streak_fetched_at ? time::rfc3339_z_fraction(*s.streak_fetched_at) : "none")
      << ", fall=" << s.last_fall_id.value_or("none") << "/" << s.last_fall_pardoned
      << ", tokens hidden}";
}
inline void PrintTo(const StoredCredentials& d, std::ostream* os) {
  *os << "StoredCredentials{device_id=" << d.device_id << ", base_url=" << d.base_url
      << ", token hidden}";
}
inline void PrintTo(const StoredAllCreds& c, std::ostream* os) {
  *os << "StoredAllCreds{";
  if (c.session) PrintTo(*c.session, os);
  *os << ", ";
  if (c.device) PrintTo(*c.device, os);
  *os << "}";
}

}  // namespace lumenwick::credentials

namespace lumenwick::account_test {

using lumenwick::testing::FakeService;
using lumenwick::testing::Reply;

// A fake clock that records the sleeps asked of it. A held clock blocks each sleep until the
// test lets it go; a napping clock really waits a moment (for threads that loop on it).
class StepClock final : public time::Clock {
 public:
  explicit StepClock(time::Instant start = time::from_unix_seconds(1740830400)) : inner_(start) {}

  time::Instant now_utc() const override { return inner_.now_utc(); }
  std::chrono::nanoseconds awake() const override { return inner_.awake(); }
  std::chrono::nanoseconds since_boot() const override { return inner_.since_boot(); }

  void sleep_for(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || releases_ > 0; });
    if (held_) --releases_;
    const bool nap = napping_;
    lock.unlock();
    if (nap) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inner_.advance(d);
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void nap() {
    std::lock_guard lock(mutex_);
    napping_ = true;
  }
  // Lets one held sleep end.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }
  // Ends holding: every sleep from now on ends at once.
  void release_all() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` sleeps have begun.
  bool wait_for_sleeps(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleeps_.size() >= n; });
  }
  std::vector<std::chrono::seconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void advance(std::chrono::nanoseconds d) { inner_.advance(d); }

 private:
  lumenwick::testing::FakeClock inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::seconds> sleeps_;
  bool held_ = false;
  bool napping_ = false;
  int releases_ = 0;
};

struct Rig {
  Rig() {
    ::setenv("no_proxy", "*", 1);
    std::filesystem::create_directories(data_dir);
    auto [tx, rx] = util::channel<platform::SystemEvent>();
    sender.emplace(std::move(tx));
    state = shell::AppState::create(std::move(rx), platform::IdleProbe());
  }

  lumenwick::testing::TempDir tmp;
  std::filesystem::path data_dir = tmp.path() / "data";
  std::filesystem::path creds_path = data_dir / "credentials.json";
  FakeService service;
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  lumenwick::testing::TestApp fakes = lumenwick::testing::make_test_app(
      {.data_dir = data_dir, .clock = clock, .app_version = "1.2.3"});
  std::shared_ptr<lumenwick::testing::RecordingShellPort> shell = fakes.shell;
  std::shared_ptr<lumenwick::testing::InMemorySecretStore> secrets = fakes.secrets;
  std::shared_ptr<lumenwick::testing::CapturingDiagnostics> diagnostics = fakes.diagnostics;
  // What a started driver needs besides.
  std::shared_ptr<lumenwick::testing::FixedTimeZoneSource> zones = fakes.zones;
  std::shared_ptr<lumenwick::testing::FakeActivityMonitor> monitor = fakes.monitor;
  std::shared_ptr<lumenwick::testing::FakeSystemClock> boot = fakes.boot;
  std::optional<platform::SystemEventSender> sender;
  shell::AppState state;

  credentials::CredentialsStore store() const { return credentials::CredentialsStore(secrets); }

  app::AppHandle app() const { return fakes.handle; }

  // Takes the system-event receiver out of its slot, as a running driver holds it.
  void driver_holds_receiver() { (void)shell::take_slot(state.system_events); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : shell->events()) out.push_back(e.event);
    return out;
  }

  // Waits until the event `name` has been emitted.
  bool wait_for_event(std::string_view name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (shell->payloads_of(name).empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  bool pairing_slot_empty() const {
    return state.pairing->with([](auto& s) { return !s.has_value(); }).value();
  }

  // Fails the test when a captured diagnostic line or an emitted payload holds `secret`.
  void expect_never_shown(const std::vector<std::string>& secrets_used) const {
    for (const auto& line : diagnostics->lines()) {
      for (const auto& s : secrets_used) {
        EXPECT_EQ(line.find(s), std::string::npos) << "a secret reached a diagnostic line";
      }
    }
    for (const auto& e : shell->events()) {
      for (const auto& s : secrets_used) {
        EXPECT_EQ(e.payload.dump().find(s), std::string::npos) << "a secret reached a page";
      }
    }
  }
};

}  // namespace lumenwick::account_test
