// Quiet passes change nothing: a driver whose passes may end at once when nothing is due, and
// one whose every pass runs in full, side by side on the same clock and the same inputs (system
// events, commands, the zone relinked, the credentials and the log changed by other processes,
// the foreground found unobservable), with a service each. Whatever either one writes, logs,
// shows, notifies or sends must be the same, at every pass.

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/time/zone_source.h"
#include "service_rig.h"
#include "support/fake_service.h"

namespace lumenwick::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumenwick::testing::Reply;
using test::builtin_ids;
using test::utc;
using test::watched;

// One clock for both drivers, moved by the test; each side sleeps in its own way. The quiet side
// asks its notice set whether anything came, as the real clock's sleep does; the other cannot
// tell, so every pass after its sleeps runs in full.
class SideClock final : public time::Clock {
 public:
  SideClock(std::shared_ptr<lumenwick::testing::FakeClock> time, bool notices)
      : time_(std::move(time)), notices_(notices) {}
  time::Instant now_utc() const override { return time_->now_utc(); }
  std::chrono::nanoseconds awake() const override { return time_->awake(); }
  std::chrono::nanoseconds since_boot() const override { return time_->since_boot(); }
  void sleep_for(std::chrono::nanoseconds) override {}
  bool sleep_noticing(std::chrono::nanoseconds, int fd) override {
    if (!notices_ || fd < 0) return true;
    epoll_event events[8];
    return ::epoll_wait(fd, events, 8, 0) != 0;
  }

 private:
  std::shared_ptr<lumenwick::testing::FakeClock> time_;
  bool notices_;
};

// The service both records point at: when up, reports, uploads and profiles succeed and the
// rest is refused; when down, it answers nothing but 503.
void script(lumenwick::testing::FakeService& service, bool up) {
  const auto or_down = [up](Reply reply) { return up ? reply : Reply::empty(503); };
  service.on("PATCH", "/v1/devices/me", or_down(Reply::empty(204)));
  service.on("POST", std::string(test::kEventsPath),
             or_down(Reply::json(200, R"({"acked_seq":1000000})")));
  service.on("POST", "/v1/devices/dev-1/usage", or_down(Reply::json(200, R"({"accepted":1})")));
  service.on("GET", "/v1/me",
             or_down(Reply::json(
                 200, R"({"email":"owl@example.com","handle":"owl","wall_rest_opt_in":true,)"
                      R"("streak":{"current_days":12,"longest_days":30},"latest_fall":null})")));
  service.on(
      "GET", "/v1/me/nights",
      or_down(Reply::json(200, R"({"current_days":12,"longest_days":30,"today":"2025-03-31",)"
                               R"("first_night":"2025-01-01","nights":[]})")));
  service.set_fallback(up ? Reply::empty(404) : Reply::empty(503));
}

struct Side {
  lumenwick::testing::FakeService service{std::chrono::seconds(600)};
  test::Harness h;
  std::shared_ptr<time::SystemTimeZoneSource> zones;
  std::shared_ptr<SideClock> clock;
  mutable std::optional<event_log::EventLog> reader_;
  test::LoopRig* rig = nullptr;
  std::unique_ptr<test::LoopRig> owned;

  Side(std::shared_ptr<lumenwick::testing::FakeClock> time, bool quiet, const fs::path& localtime,
       platform::ForegroundWatch watch, std::shared_ptr<std::optional<double>> idle) {
    ::setenv("no_proxy", "*", 1);
    script(service, true);
    h.store_credentials(service.base_url(), service.base_url());
    zones = std::make_shared<time::SystemTimeZoneSource>(localtime);
    clock = std::make_shared<SideClock>(std::move(time), quiet);
    auto& handle = h.fakes.handle;
    handle.zones = zones;
    handle.clock = clock;
    handle.shell = std::make_shared<ChangesOnlyShellPort>(h.shell);
    handle.foreground_watch = std::move(watch);
    config::Config config = test::LoopRig::default_config();
    config.usage_tracking_enabled = true;
    owned = std::make_unique<test::LoopRig>(h, config, std::nullopt,
                                            platform::IdleProbe([idle] { return *idle; }));
    rig = owned.get();
  }

  DriverLoop& loop() { return *rig->loop; }

  // Another process's changes to this side's files.
  void drop_session() const {
    auto ok = credentials::CredentialsStore(h.secrets).update(
        credentials::credentials_path(h.data_dir),
        [](credentials::StoredAllCreds& c) { c.session.reset(); });
    ASSERT_TRUE(ok) << ok.error();
  }
  void restore_session() const { h.store_credentials(service.base_url(), service.base_url()); }
  void append_row(time::Instant at) const {
    auto log = event_log::EventLog::open(h.file("events.db")).value();
    (void)log.append_event("agent_started", at, "UTC", nlohmann::json::object());
  }

  // What this side wrote and sent, its own service address written as "<service>".
  std::string normal(std::string text) const {
    const std::string url = service.base_url();
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
      text.replace(at, url.size(), "<service>");
    }
    return text;
  }
  // The log as another reader sees it. That reader stays open: opening and closing one changes
  // the log's folder, which the quiet side would notice and the test would then disturb.
  event_log::EventLog& reader() const {
    if (!reader_) reader_ = event_log::EventLog::open(h.file("events.db")).value();
    return *reader_;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    auto stmt = reader().connection().prepare(
        "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq");
    const auto events = event_log::collect_events(stmt.value(), h.clock->now_utc()).value();
    for (const auto& r : events) {
      out.push_back(r.type + " " + time::rfc3339_offset(r.occurred_at) + " " + r.local_tz + " " +
                    r.payload.dump());
    }
    return out;
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(h.data_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("events.db")) continue;
      out[name] = normal(util::read_file(entry.path()).value_or("(unreadable)"));
    }
    return out;
  }
  std::vector<std::string> usage() const {
    std::vector<std::string> out;
    const auto rows =
        reader().usage_between(utc("2000-01-01T00:00:00Z"), utc("2100-01-01T00:00:00Z"));
    for (const auto& r : rows.value()) {
      out.push_back(fmt::format("{} {} {} {} {}", time::rfc3339_offset(r.hour_start_utc), r.app_id,
                                r.local_tz, r.active_seconds, r.synced));
    }
    return out;
  }
  // The requests as the service saw them, the events' own identifiers left out.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_array()) {
        for (auto& e : body) {
          if (e.is_object()) e.erase("event_id");
        }
      }
      out.push_back(r.method + " " + r.target + " " + (body.is_discarded() ? r.body : body.dump()));
    }
    return out;
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& e : h.shell->events()) out.push_back(e.event + " " + e.payload.dump());
    for (const auto& t : h.shell->titles()) out.push_back("title " + t.title);
    return out;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& n : h.fakes.notifier->shown()) out.push_back(n.title + ": " + n.body);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : h.diagnostics->lines()) out.push_back(normal(l));
    return out;
  }
  // What the loop holds that the pages or the next passes could see.
  std::map<std::string, std::string> held() const {
    const DriverLoop& l = *rig->loop;
    std::map<std::string, nlohmann::json> j;
    j["state"] = l.state().serialize();
    j["config"] = l.config().to_json_string();
    j["window"] = l.window().open ? night::open_window_json(*l.window().open) : "";
    j["unverified"] = l.window().unverified;
    j["next_upload"] = time::rfc3339_offset(l.timers().next_event_sync_at);
    j["failures"] = l.timers().event_sync_failures;
    j["streak"] = l.displayed_streak();
    j["pardoned"] = l.last_fall_pardoned();
    j["last_timed"] = l.last_timed_run() ? time::rfc3339_offset(*l.last_timed_run()) : "";
    j["shared"] = rig->shared
                      ->with([](SharedState& s) {
                        return s.status.to_json().dump() + s.config.to_json().dump() +
                               s.settings_sync.to_json().dump();
                      })
                      .value_or("(poisoned)");
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : j) out[k] = v.dump();
    return out;
  }
};

// The inputs a scenario draws from, applied to both sides at the same instant.
enum class Input {
  WatchedInFront,
  OtherInFront,
  Lock,
  Unlock,
  SleepAndWake,
  AgentStarted,
  Override,
  PauseToday,
  MoveWindow,
  UsageOff,
  UsageOn,
  Idle,
  Active,
  Relink,
  DropSession,
  RestoreSession,
  RowElsewhere,
  Unobservable,
  Observable,
  ServiceDown,
  ServiceUp,
};

class QuietPasses : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  // Both sides afresh, at the start, in Berlin.
  void fresh() {
    quiet_.reset();
    full_.reset();
    passes_ = 0;
    watch_.set_observable();
    *idle_ = 1.0;
    localtime_ = tmp_.path() / "etc" / "localtime";
    fs::create_directories(localtime_.parent_path());
    relink("Europe/Berlin");
    time_ = std::make_shared<lumenwick::testing::FakeClock>(start_);
    quiet_ = std::make_unique<Side>(time_, true, localtime_, watch_, idle_);
    full_ = std::make_unique<Side>(time_, false, localtime_, watch_, idle_);
  }

  void relink(const std::string& zone) const {
    const auto tmp = localtime_.parent_path() / ".localtime.new";
    fs::remove(tmp);
    fs::create_symlink("/usr/share/zoneinfo/" + zone, tmp);
    fs::rename(tmp, localtime_);
  }

  void apply(Input input, std::mt19937_64& rng) {
    const auto both = [&](auto&& f) {
      f(*quiet_);
      f(*full_);
    };
    const auto event = [&](platform::SystemEvent e) {
      both([&](Side& s) { s.rig->events.send(e); });
    };
    switch (input) {
      case Input::WatchedInFront: event(test::activated(watched(rng() % 3), "Editor")); break;
      case Input::OtherInFront: event(test::activated("org.example.Browser", "Browser")); break;
      case Input::Lock: event(platform::SystemEvent::ScreenDidLock{}); break;
      case Input::Unlock: event(platform::SystemEvent::ScreenDidUnlock{}); break;
      case Input::SleepAndWake:
        event(platform::SystemEvent::WillSleep{});
        time_->sleep_system(std::chrono::minutes(1 + rng() % 20));
        event(platform::SystemEvent::DidWake{});
        break;
      case Input::AgentStarted: event(platform::SystemEvent::AgentStarted{}); break;
      case Input::Override:
        both([](Side& s) { s.rig->commands.send(DriverCommand::RequestOverride{}); });
        break;
      case Input::PauseToday:
        both([](Side& s) {
          auto [tx, rx] = reply_channel<PauseResult>();
          s.rig->commands.send(DriverCommand::RequestPauseToday{std::move(tx)});
        });
        break;
      case Input::MoveWindow: {
        // A start a few minutes from now, local time, so that the reminders and the open come.
        const auto zone = time::Zone::find(quiet_->zones->current_zone_name()).value();
        const auto local = zone.to_local(time_->now_utc() + std::chrono::minutes(rng() % 20));
        const std::string start =
            fmt::format("{:02}:{:02}", local.hour.count(), local.minute.count());
        const std::string end = fmt::format(
            "{:02}:{:02}", (local.hour.count() + 1 + rng() % 8) % 24, local.minute.count());
        const std::uint32_t grace = 30 + static_cast<std::uint32_t>(rng() % 4) * 30;
        both([&](Side& s) {
          auto [tx, rx] = reply_channel<TextReply>();
          s.rig->commands.send(
              DriverCommand::SetConfig{start, end, "Public", grace, std::move(tx)});
        });
        break;
      }
      case Input::UsageOff:
      case Input::UsageOn:
        both([&](Side& s) {
          auto [tx, rx] = reply_channel<TextReply>();
          s.rig->commands.send(
              DriverCommand::SetUsageTracking{input == Input::UsageOn, std::move(tx)});
        });
        break;
      case Input::Idle: *idle_ = 600.0; break;
      case Input::Active: *idle_ = 1.0; break;
      case Input::Relink: {
        const char* zones[] = {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Apia"};
        relink(zones[rng() % 4]);
        break;
      }
      case Input::DropSession: both([](Side& s) { s.drop_session(); }); break;
      case Input::RestoreSession: both([](Side& s) { s.restore_session(); }); break;
      case Input::RowElsewhere: both([&](Side& s) { s.append_row(time_->now_utc()); }); break;
      case Input::Unobservable: watch_.set_unobservable("no source for this test"); break;
      case Input::Observable: watch_.set_observable(); break;
      case Input::ServiceDown:
      case Input::ServiceUp:
        both([&](Side& s) { script(s.service, input == Input::ServiceUp); });
        break;
    }
  }

  // One pass of each, checked; then the time moves on by `d` while they sleep, and what
  // `during` does happens in that sleep, as changes from outside mostly do.
  void step(std::chrono::nanoseconds d, const std::function<void()>& during = {}) {
    const auto a = quiet_->loop().pass();
    const auto b = full_->loop().pass();
    ASSERT_EQ(a, b);
    ++passes_;
    const auto a_held = quiet_->held(), b_held = full_->held();
    for (const auto& [what, value] : a_held) {
      ASSERT_EQ(value, b_held.at(what))
          << what << " at pass " << passes_ << ", " << time::rfc3339_offset(time_->now_utc());
    }
    ASSERT_EQ(quiet_->h.shell->events().size(), full_->h.shell->events().size())
        << passes_ << " " << ::testing::PrintToString(quiet_->sent()) << " vs "
        << ::testing::PrintToString(full_->sent());
    ASSERT_EQ(quiet_->h.shell->titles().size(), full_->h.shell->titles().size())
        << passes_ << " " << ::testing::PrintToString(quiet_->sent()) << " vs "
        << ::testing::PrintToString(full_->sent());
    ASSERT_EQ(quiet_->shown(), full_->shown())
        << passes_ << " at " << time::rfc3339_offset(time_->now_utc());
    ASSERT_EQ(quiet_->lines(), full_->lines()) << passes_;
    ASSERT_EQ(quiet_->service.request_count(), full_->service.request_count())
        << passes_ << " at " << time::rfc3339_offset(time_->now_utc());
    ASSERT_EQ(quiet_->usage(), full_->usage()) << passes_;
    if (passes_ % 400 == 0) compare_everything();
    time_->advance(d);
    if (during) during();
    quiet_->loop().wait();
    full_->loop().wait();
  }

  void compare_everything() const {
    EXPECT_EQ(quiet_->rows(), full_->rows());
    EXPECT_EQ(quiet_->files(), full_->files());
    EXPECT_EQ(quiet_->usage(), full_->usage());
    EXPECT_EQ(quiet_->requests(), full_->requests());
    EXPECT_EQ(quiet_->sent(), full_->sent());
    EXPECT_EQ(quiet_->shown(), full_->shown());
    EXPECT_EQ(quiet_->lines(), full_->lines());
  }

  // The instants where something is due next, as the user's configuration and the clock put
  // them: the window's start and end, the reminders before it, midnight.
  std::vector<time::Instant> edges() const {
    const auto zone = time::Zone::find(quiet_->zones->current_zone_name()).value();
    const auto& window = quiet_->loop().config().default_window;
    const time::Instant now = time_->now_utc();
    std::vector<time::Instant> out;
    for (const std::uint32_t mark :
         {0u, window.start.seconds_after_midnight(), window.end.seconds_after_midnight()}) {
      const std::array<std::uint32_t, 1> one{mark};
      out.push_back(time::next_local_mark(zone, now, one));
    }
    const time::Instant start = out[1];
    for (const auto ahead : {961s, 960s, 840s, 121s, 120s}) out.push_back(start - ahead);
    out.push_back(
        state_machine::tick_quiet_until(quiet_->loop().state(), quiet_->loop().config(), now));
    std::erase_if(out, [&](time::Instant t) { return t <= now; });
    return out;
  }

  lumenwick::testing::TempDir tmp_;
  fs::path localtime_;
  // Monday 31 March 2025, 20:40 in Berlin: twenty minutes before the default window, and the
  // last evening of a month.
  time::Instant start_ = utc("2025-03-31T18:40:00Z");
  std::shared_ptr<lumenwick::testing::FakeClock> time_;
  platform::ForegroundWatch watch_;
  std::shared_ptr<std::optional<double>> idle_ = std::make_shared<std::optional<double>>(1.0);
  std::unique_ptr<Side> quiet_, full_;
  std::uint64_t passes_ = 0;

  // `n` passes at the pass interval (now and then a few seconds apart), with an input from
  // `pool` now and then.
  void wander(int n, const std::vector<Input>& pool, std::mt19937_64& rng) {
    for (int i = 0; i < n && !HasFatalFailure(); ++i) {
      const auto d = rng() % 25 == 0 ? std::chrono::milliseconds(500 + rng() % 20000) : 50ms;
      if (pool.empty() || rng() % 25 != 0) {
        step(d);
      } else {
        const Input input = pool[rng() % pool.size()];
        step(d, [&] { apply(input, rng); });
      }
    }
  }

  // On to just before, at or just after `target` (nothing when it has passed).
  void jump_near(time::Instant target, std::mt19937_64& rng) {
    const std::chrono::nanoseconds near[] = {-2s, -1s, -50ms, -25ms, -1ns, 0ns, 1ns, 25ms, 50ms};
    const time::Instant to = target + near[rng() % std::size(near)];
    if (to > time_->now_utc()) time_->advance(to - time_->now_utc());
  }

  // `input`, and the pass that takes it in.
  void apply_now(Input input, std::mt19937_64& rng) {
    step(50ms, [&] { apply(input, rng); });
    step(50ms);
  }

  // Three evenings and nights, on inputs and at moments drawn by `rng`: at rest before each
  // window, its reminders and its start; a countdown, with an override that ends on the first
  // night and running out on the others; a while of the night watched; its end. The second
  // evening takes a pause for the day.
  void run(std::mt19937_64& rng) {
    quiet_->rig->start();
    full_->rig->start();
    const std::vector<std::pair<Input, int>> weighted = {
        {Input::WatchedInFront, 6}, {Input::OtherInFront, 4}, {Input::Lock, 2},
        {Input::Unlock, 2},         {Input::SleepAndWake, 2}, {Input::AgentStarted, 1},
        {Input::Override, 2},       {Input::MoveWindow, 1},   {Input::UsageOff, 1},
        {Input::UsageOn, 2},        {Input::Idle, 2},         {Input::Active, 2},
        {Input::Relink, 1},         {Input::DropSession, 1},  {Input::RestoreSession, 2},
        {Input::RowElsewhere, 3},   {Input::Unobservable, 1}, {Input::Observable, 2},
        {Input::ServiceDown, 1},    {Input::ServiceUp, 2}};
    std::vector<Input> pool;
    for (const auto& [input, weight] : weighted) pool.insert(pool.end(), weight, input);
    const auto stretch = [&](int from, int to) {
      return from + static_cast<int>(rng() % (to - from));
    };
    const auto open = [&] { return quiet_->loop().window().open.has_value(); };

    for (int day = 0; day < 3 && !HasFatalFailure(); ++day) {
      wander(stretch(100, 300), pool, rng);
      // Just by the next upload, then at rest across the one after it.
      jump_near(quiet_->loop().timers().next_event_sync_at, rng);
      wander(stretch(150, 250), pool, rng);
      if (day == 1) apply_now(Input::PauseToday, rng);
      // The reminders, then the start.
      for (int i = 0; i < 8 && !open() && !HasFatalFailure(); ++i) {
        const auto due = edges();
        if (!due.empty()) jump_near(*std::min_element(due.begin(), due.end()), rng);
        wander(stretch(20, 120), pool, rng);
      }
      if (!open()) continue;
      // A countdown, then its run-out or an override and its end.
      apply_now(Input::WatchedInFront, rng);
      wander(stretch(20, 100), {}, rng);
      if (day == 0) apply_now(Input::Override, rng);
      // The last evening the work goes away first, for long enough that the countdown ends
      // without a fall; then it comes back, and the next one runs out.
      if (day == 2) apply_now(Input::OtherInFront, rng);
      for (int i = 0; i < 3 && !HasFatalFailure(); ++i) {
        const auto& l = quiet_->loop();
        const auto due = state_machine::tick_quiet_until(l.state(), l.config(), time_->now_utc());
        if (due == time::Instant::max()) break;
        jump_near(due, rng);
        wander(stretch(50, 200), pool, rng);
        if (day == 2 && i == 0) apply_now(Input::WatchedInFront, rng);
      }
      // A while of the night, watched; then its end.
      for (int i = 0; i < 6 && open() && !HasFatalFailure(); ++i) {
        time_->advance(std::chrono::seconds(5 + rng() % 110));
        wander(stretch(20, 150), pool, rng);
      }
      if (open()) jump_near(quiet_->loop().window().open->planned_end, rng);
      wander(stretch(50, 200), pool, rng);
      apply_now(Input::RestoreSession, rng);
      apply_now(Input::Observable, rng);
      apply_now(Input::ServiceUp, rng);
    }
    if (HasFatalFailure()) return;
    compare_everything();
    // The quiet side did find passes with nothing to do, most of them in fact.
    EXPECT_GT(quiet_->loop().quiet_passes(), passes_ / 2) << "of " << passes_ << " passes";
    EXPECT_EQ(full_->loop().quiet_passes(), 0u);
  }
};

// Each seed is a scenario of its own; together they go through every kind of night.
TEST_P(QuietPasses, ChangeNothingThatAFullPassWouldDoOnAnyInput) {
  fresh();
  std::mt19937_64 rng(GetParam());
  run(rng);
  if (HasFatalFailure()) return;
  const auto types = quiet_->h.row_types();
  for (const char* type : {"window_started", "grace_started", "violation", "window_completed",
                           "tz_changed", "monitoring_gap", "override_used", "pause_used"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  EXPECT_FALSE(quiet_->shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, QuietPasses, ::testing::Values(1217u, 2u));

}  // namespace
}  // namespace lumenwick::driver
