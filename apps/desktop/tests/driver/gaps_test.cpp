#include "lumenwick/driver/gaps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/driver/heartbeat.h"
#include "support/fake_service.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using SE = platform::SystemEvent;
using test::Harness;
using test::LoopRig;
using Outcome = DriverLoop::PassOutcome;
using Delay = lumenwick::testing::RecordingPowerOffDelay::Call;

time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

constexpr date::year_month_day kNight{date::year{2025}, date::month{3}, date::day{1}};

// The window of the night of 2025-03-01 in UTC: 21:00 to 06:00.
night::OpenWindow night_window() {
  return night::OpenWindow{kNight, at("2025-03-01T21:00:00Z"), at("2025-03-02T06:00:00Z"), "UTC"};
}

std::vector<event_log::Event> rows_of(const Harness& h, std::string_view type) {
  std::vector<event_log::Event> out;
  for (auto& r : h.rows()) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// The gap steps on a context of their own, without a loop around them.
struct GapRig {
  Harness h;
  config::Config config = LoopRig::default_config();
  state_machine::StateMachine machine{*h.clock, *h.zones};
  std::optional<event_log::EventLog> log;
  time::Zone zone = time::Zone::utc();
  WindowBook window;
  IntakeState intake;
  TimedRun timed;
  GapBook gaps;
  SettingsSyncBook settings;
  SharedHandle shared = std::make_shared<util::Guarded<SharedState>>();
  app::AppHandle app = h.app();
  GapSteps steps;

  GapRig() {
    h.make_data_dir();
    log.emplace(event_log::EventLog::open(h.file("events.db")).value());
  }

  LoopContext ctx() {
    return LoopContext{.app = app,
                       .data_dir = h.data_dir,
                       .config = config,
                       .machine = machine,
                       .log = *log,
                       .zone = zone,
                       .window = window,
                       .intake = intake,
                       .timed = timed,
                       .gaps = gaps,
                       .settings = settings,
                       .shared = shared};
  }

  // A heartbeat taken now.
  AliveState beat() const { return take_alive(h.clock->now_utc(), *h.clock, *h.boot); }
};

// ---- the classification and the row ------------------------------------------------------------

TEST(HandleGap, ClassifiesTheSpanAndWritesARowOnlyWhereItOverlapsTheWindow) {
  struct Case {
    const char* name;
    bool window_open;
    bool heartbeat;     // a heartbeat taken when the span starts
    std::string start;  // when the span starts
    std::chrono::seconds awake;
    std::chrono::seconds asleep;                     // then the machine sleeps this long
    std::optional<std::chrono::seconds> boot_after;  // the computer started this long into it
    std::optional<std::string> kind;                 // none: no row
    std::int64_t slept_seconds;
    bool unverified;
  };
  const std::vector<Case> cases = {
      {"lid closed inside the window", true, true, "2025-03-01T23:00:00Z", 20s, 2700s, std::nullopt,
       "slept", 2700, false},
      {"asleep 8 min 40 s of 10 min", true, true, "2025-03-01T23:00:00Z", 80s, 520s, std::nullopt,
       "slept", 520, false},
      {"asleep 8 min 29 s of 10 min", true, true, "2025-03-01T23:00:00Z", 91s, 509s, std::nullopt,
       "unexplained", 509, true},
      {"frozen 10 min inside the window", true, true, "2025-03-01T23:00:00Z", 600s, 0s,
       std::nullopt, "unexplained", 0, true},
      {"no heartbeat to tell", true, false, "2025-03-01T23:00:00Z", 0s, 600s, std::nullopt,
       "unexplained", 0, true},
      {"the computer started during the gap", true, true, "2025-03-01T23:00:00Z", 600s, 0s, 300s,
       "powered_off", 0, false},
      {"frozen across the planned end: overlap 100 s", true, true, "2025-03-02T05:58:20Z", 180s, 0s,
       std::nullopt, "unexplained", 0, false},
      {"wholly before the window", true, true, "2025-03-01T20:00:00Z", 600s, 0s, std::nullopt,
       std::nullopt, 0, false},
      {"no window open", false, true, "2025-03-01T23:00:00Z", 600s, 0s, std::nullopt, std::nullopt,
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GapRig rig;
    if (c.window_open) rig.window.open = night_window();
    rig.h.clock->set_now(at(c.start));
    const auto from = rig.h.clock->now_utc();
    if (c.heartbeat) rig.gaps.heartbeat = rig.beat();
    rig.h.clock->advance(c.awake);
    rig.h.clock->sleep_system(c.asleep);
    if (c.boot_after) rig.h.boot->set_boot(from + *c.boot_after);
    const auto to = rig.h.clock->now_utc();

    auto ctx = rig.ctx();
    handle_gap(from, to, ctx);

    const auto rows = rig.h.rows();
    if (!c.kind) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].type, "monitoring_gap");
      EXPECT_EQ(rows[0].occurred_at, to);
      EXPECT_EQ(rows[0].local_tz, "UTC");
      EXPECT_EQ(rows[0].payload, (nlohmann::json{{"from", time::rfc3339_offset(from)},
                                                 {"kind", *c.kind},
                                                 {"slept_seconds", c.slept_seconds},
                                                 {"to", time::rfc3339_offset(to)}}));
    }
    EXPECT_EQ(rig.window.unverified, c.unverified);
  }
}

TEST(HandleGap, AnEmptySpanIsNotJudged) {
  GapRig rig;
  rig.window.open = night_window();
  rig.h.clock->set_now(at("2025-03-01T23:00:00Z"));
  const auto now = rig.h.clock->now_utc();
  auto ctx = rig.ctx();
  handle_gap(now, now, ctx);
  handle_gap(now, now - 10min, ctx);
  EXPECT_TRUE(rig.h.rows().empty());
  EXPECT_FALSE(rig.window.unverified);
}

// Restart recovery judged the span since the previous run up to `judged_through`; the heartbeat
// it read still dates from that run, so the first gap test or wake of the new run must not judge
// that span again, nor count the sleep in it.
TEST(GapSteps, ASpanRestartRecoveryJudgedIsNotJudgedAgain) {
  enum class Then { FirstTimedWork, Wake };
  struct Case {
    const char* name;
    bool asleep_before;  // the computer slept between the two runs, rather than stayed awake
    Then then;
    std::chrono::seconds awake;   // after the start of the run
    std::chrono::seconds asleep;  // then asleep
    std::optional<std::string> kind;
    std::int64_t slept_seconds = 0;
  };
  const std::vector<Case> cases = {
      {"the first timed work after a freeze", false, Then::FirstTimedWork, 180s, 0s, "unexplained"},
      {"a wake at once: nothing is left", false, Then::Wake, 0s, 0s, std::nullopt},
      {"a wake after a sleep", false, Then::Wake, 0s, 600s, "slept", 600},
      {"a freeze after a start that followed a sleep", true, Then::FirstTimedWork, 180s, 0s,
       "unexplained"},
      {"a sleep after a start that followed a sleep", true, Then::Wake, 0s, 600s, "slept", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GapRig rig;
    rig.window.open = night_window();
    // The previous run's last heartbeat at 22:00; it ended then, and this run started at 23:00,
    // where recovery judged the hour between.
    rig.h.clock->set_now(at("2025-03-01T22:00:00Z"));
    rig.gaps.heartbeat = rig.beat();
    if (c.asleep_before) {
      rig.h.clock->sleep_system(1h);
    } else {
      rig.h.clock->advance(1h);
    }
    const auto started = rig.h.clock->now_utc();
    rig.gaps.judged_through = rig.beat();
    rig.timed.last = started;
    auto ctx = rig.ctx();
    rig.steps.start(started, ctx);

    rig.h.clock->advance(c.awake);
    rig.h.clock->sleep_system(c.asleep);
    const auto now = rig.h.clock->now_utc();
    if (c.then == Then::FirstTimedWork) {
      rig.timed.previous = *rig.timed.last;
      rig.timed.last = now;
      rig.steps.step(now, ctx);
    } else {
      rig.steps.on_wake(now, ctx);
    }

    const auto gaps = rows_of(rig.h, "monitoring_gap");
    if (!c.kind) {
      EXPECT_TRUE(gaps.empty());
    } else {
      ASSERT_EQ(gaps.size(), 1u);
      EXPECT_EQ(gaps[0].payload["from"], time::rfc3339_offset(started));
      EXPECT_EQ(gaps[0].payload["to"], time::rfc3339_offset(now));
      EXPECT_EQ(gaps[0].payload["kind"], *c.kind);
      EXPECT_EQ(gaps[0].payload["slept_seconds"], c.slept_seconds);
    }
  }
}

// ---- in the loop -------------------------------------------------------------------------------

TEST(GapTest, TimedWorksUpTo120sApartLeaveNoGapFrom121sTheGapIsJudged) {
  struct Case {
    const char* name;
    bool heartbeat_first;  // a timed work 30 s after start writes a heartbeat first
    std::chrono::seconds apart;
    bool judged;
  };
  const std::vector<Case> cases = {
      {"120 s", false, 120s, false},
      {"121 s, from the previous timed work", false, 121s, true},
      {"120 s after the timed work after the heartbeat", true, 120s, false},
      {"121 s, from the heartbeat", true, 121s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    LoopRig rig(h);
    rig.start();
    rig.open_window(kNight);
    if (c.heartbeat_first) {
      h.clock->advance(30s);
      rig.pass();
      ASSERT_TRUE(rig.loop->gap_book().heartbeat);
      // One more timed work, so that the heartbeat is older than the previous timed work.
      h.clock->advance(100ms);
      rig.pass();
    }
    const auto from = rig.loop->gap_book().heartbeat ? rig.loop->gap_book().heartbeat->at
                                                     : *rig.loop->last_timed_run();
    h.clock->advance(c.apart + 999ms);  // the whole seconds count
    rig.pass();

    const auto gaps = rows_of(h, "monitoring_gap");
    if (!c.judged) {
      EXPECT_TRUE(gaps.empty());
      EXPECT_FALSE(rig.loop->window().unverified);
      continue;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].payload["from"], time::rfc3339_offset(from));
    EXPECT_EQ(gaps[0].payload["to"], time::rfc3339_offset(h.clock->now_utc()));
    EXPECT_EQ(gaps[0].payload["kind"], "unexplained");
    EXPECT_TRUE(rig.loop->window().unverified);
  }
}

TEST(Heartbeat, WrittenEvery30WholeSecondsAndKeptAsTheRecord) {
  Harness h;
  LoopRig rig(h);
  h.clock->sleep_system(5s);  // the clocks differ, so each lands in its own field
  rig.start();
  h.boot->set_boot(at("2025-03-01T08:00:00.250Z"));

  h.clock->advance(29900ms);
  rig.pass();
  EXPECT_FALSE(h.read("alive.json"));
  EXPECT_FALSE(rig.loop->gap_book().heartbeat);

  h.clock->advance(100ms);
  rig.pass();
  const AliveState expected{.at = h.clock->now_utc(),
                            .mono_awake = static_cast<std::uint64_t>(h.clock->awake().count()),
                            .mono_total = static_cast<std::uint64_t>(h.clock->since_boot().count()),
                            .boot_id = "2025-03-01T08:00:00.250+00:00"};
  EXPECT_EQ(read_alive(h.data_dir), expected);
  EXPECT_EQ(rig.loop->gap_book().heartbeat, expected);

  // Not again before another 30 s.
  h.clock->advance(29s);
  rig.pass();
  EXPECT_EQ(read_alive(h.data_dir), expected);
  h.clock->advance(1s);
  rig.pass();
  EXPECT_EQ(read_alive(h.data_dir)->at, h.clock->now_utc());
}

TEST(ZoneCheck, EveryMinuteAChangedZoneIsLoggedOnceAndTheWindowKeepsItsEnd) {
  struct Case {
    const char* name;
    bool in_window;
    std::string zone_then;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"changed inside a window", true, "America/New_York", true},
      {"changed outside a window", false, "America/New_York", true},
      {"unchanged", true, "Europe/Berlin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.zones->set("Europe/Berlin");
    LoopRig rig(h);
    rig.start();
    if (c.in_window) rig.open_window(kNight);
    const auto window_before = rig.loop->window().open;
    h.zones->set(c.zone_then);

    h.clock->advance(59900ms);  // the first check counts from start
    rig.pass();
    EXPECT_TRUE(rows_of(h, "tz_changed").empty());
    EXPECT_EQ(rig.loop->zone().name(), "Europe/Berlin");

    h.clock->advance(100ms);
    rig.pass();
    const auto changes = rows_of(h, "tz_changed");
    EXPECT_EQ(rig.loop->zone().name(), c.zone_then);
    if (c.logged) {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].occurred_at, h.clock->now_utc());
      EXPECT_EQ(changes[0].local_tz, c.zone_then);
      EXPECT_EQ(changes[0].payload,
                (nlohmann::json{
                    {"from", "Europe/Berlin"}, {"in_window", c.in_window}, {"to", c.zone_then}}));
    } else {
      EXPECT_TRUE(changes.empty());
    }
    EXPECT_EQ(rig.loop->window().open, window_before);  // same planned end, same zone name

    // The next minutes bring nothing new.
    for (int i = 0; i < 3; ++i) {
      h.clock->advance(60s);
      rig.pass();
    }
    EXPECT_EQ(rows_of(h, "tz_changed").size(), c.logged ? 1u : 0u);
  }
}

TEST(Wake, ALidClosedSleepInsideTheWindowIsOneSleptGapJudgedOnce) {
  Harness h;
  h.clock->set_now(at("2025-03-01T22:59:10Z"));
  LoopRig rig(h);
  rig.start();
  rig.loop->window().open = night_window();

  h.clock->advance(30s);  // the heartbeat at 22:59:40
  rig.pass();
  ASSERT_EQ(rig.loop->gap_book().heartbeat->at, at("2025-03-01T22:59:40Z"));
  h.clock->advance(20s);
  rig.events.send(SE::WillSleep{});
  rig.pass();

  h.clock->sleep_system(45min);  // the lid closed from 23:00 to 23:45
  h.zones->set("Europe/Berlin");
  rig.events.send(SE::DidWake{});
  rig.pass();
  const auto woke = at("2025-03-01T23:45:00Z");
  ASSERT_EQ(h.clock->now_utc(), woke);

  // The zone is looked up again first; the gap row still carries the zone of the sleep.
  ASSERT_EQ(h.row_types(), (std::vector<std::string>{"tz_changed", "monitoring_gap"}));
  const auto gap = h.rows()[1];
  EXPECT_EQ(gap.occurred_at, woke);
  EXPECT_EQ(gap.local_tz, "UTC");
  EXPECT_EQ(gap.payload, (nlohmann::json{{"from", "2025-03-01T22:59:40+00:00"},
                                         {"kind", "slept"},
                                         {"slept_seconds", 2700},
                                         {"to", "2025-03-01T23:45:00+00:00"}}));
  EXPECT_FALSE(rig.loop->window().unverified);
  EXPECT_EQ(rig.loop->zone().name(), "Europe/Berlin");
  EXPECT_EQ(rig.loop->last_timed_run(), woke);

  // The timed works after the wake do not count the sleep again.
  for (int i = 0; i < 5; ++i) {
    h.clock->advance(100ms);
    rig.pass();
  }
  EXPECT_EQ(rows_of(h, "monitoring_gap").size(), 1u);
}

// The process thaws before the system's wake notice arrives: the first timed work after the thaw
// already judges the sleep (and writes a heartbeat); the wake that follows must not judge the
// watched seconds since then as a second sleep. A later sleep is still judged at its own wake.
TEST(Wake, ASleepTheGapTestAlreadyJudgedGivesNoSecondRow) {
  struct Case {
    const char* name;
    std::chrono::seconds notice_after;  // the wake notice arrives this long after the thaw
  };
  const std::vector<Case> cases = {
      {"the notice 2 s after the thaw", 2s},
      {"the notice after the next heartbeat", 40s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.clock->set_now(at("2025-03-01T22:59:10Z"));
    LoopRig rig(h);
    rig.start();
    rig.loop->window().open = night_window();
    h.clock->advance(30s);  // the heartbeat at 22:59:40
    rig.pass();
    rig.events.send(SE::WillSleep{});
    h.clock->advance(20s);
    rig.pass();

    h.clock->sleep_system(45min);
    rig.pass();  // thawed: the gap test judges the sleep
    const auto thawed = h.clock->now_utc();
    ASSERT_EQ(rows_of(h, "monitoring_gap").size(), 1u);
    run_until(rig, thawed + c.notice_after, 100ms);
    rig.events.send(SE::DidWake{});
    rig.pass();

    const auto gaps = rows_of(h, "monitoring_gap");
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].payload["kind"], "slept");
    EXPECT_EQ(gaps[0].payload["from"], "2025-03-01T22:59:40+00:00");
    EXPECT_EQ(gaps[0].payload["to"], time::rfc3339_offset(thawed));
    EXPECT_EQ(gaps[0].payload["slept_seconds"], 2700);
    EXPECT_FALSE(rig.loop->window().unverified);
    EXPECT_EQ(rig.loop->last_timed_run(), h.clock->now_utc());
    // The wake itself still runs: the state machine heard it, the profile round is due.
    EXPECT_FALSE(rig.loop->asleep());

    // A later sleep whose notice comes before any timed work is judged at its wake.
    run_until(rig, h.clock->now_utc() + 1min, 100ms);
    rig.events.send(SE::WillSleep{});
    rig.pass();
    h.clock->sleep_system(10min);
    rig.events.send(SE::DidWake{});
    rig.pass();
    const auto after = rows_of(h, "monitoring_gap");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].payload["kind"], "slept");
    EXPECT_EQ(after[1].payload["slept_seconds"], 600);
  }
}

// ---- power-off ---------------------------------------------------------------------------------

std::vector<std::string> thread_names_of_this_process() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(PowerOff, WithoutADeviceRecordOnlyTheRowNoUploadNoWait) {
  lumenwick::testing::FakeService service;
  Harness h;
  h.store_credentials(service.base_url(), service.base_url(), /*with_device=*/false);
  auto rig = std::make_unique<LoopRig>(h);
  rig->start();
  EXPECT_EQ(h.fakes.power_off_delay->calls(), std::vector<Delay>{Delay::Take});

  rig->events.send(SE::WillPowerOff{});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(rig->pass(), Outcome::Continue);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);

  ASSERT_EQ(h.row_types(), std::vector<std::string>{"agent_stopped"});
  EXPECT_EQ(h.rows()[0].payload, (nlohmann::json{{"reason", "os_shutdown"}}));
  EXPECT_EQ(h.rows()[0].local_tz, "UTC");
  // Only the session's own requests of the first pass's profile round reach the service.
  for (const auto& request : service.requests()) {
    EXPECT_FALSE(request.path.starts_with("/v1/devices/")) << request.method << " " << request.path;
  }
  EXPECT_EQ(h.fakes.power_off_delay->calls(), (std::vector<Delay>{Delay::Take, Delay::Release}));
  EXPECT_EQ(rig->sleep_and_pass(), Outcome::Continue);

  // The loop's end releases nothing twice.
  rig.reset();
  EXPECT_EQ(h.fakes.power_off_delay->calls(), (std::vector<Delay>{Delay::Take, Delay::Release}));
}

TEST(PowerOff, TheDelayIsReleasedWhenTheLoopEndsWithoutAPowerOff) {
  Harness h;
  auto rig = std::make_unique<LoopRig>(h);
  rig->start();
  EXPECT_EQ(h.fakes.power_off_delay->holds(), 1);
  rig.reset();
  EXPECT_EQ(h.fakes.power_off_delay->calls(), (std::vector<Delay>{Delay::Take, Delay::Release}));
}

TEST(PowerOff, ASlowServiceHoldsTheLoopAtMost2s) {
  lumenwick::testing::FakeService service;
  const std::string events_path = "/v1/devices/dev-1/events";
  service.on("POST", events_path,
             lumenwick::testing::Reply::slow_head(
                 10s, lumenwick::testing::Reply::json(200, R"({"acked_seq":1})")));
  Harness h;
  // The client waits the service out, so only the driver's own limit can end the wait.
  h.fakes.handle.client_options.stage_timeout = 20s;
  h.store_credentials(service.base_url(), service.base_url());
  LoopRig rig(h);
  rig.start();

  rig.events.send(SE::WillPowerOff{});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.pass(), Outcome::Continue);
  const auto power_off_pass = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
  const auto back = std::chrono::steady_clock::now() - began;

  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("power-off pass: %lld ms; loop back after the next pass: %lld ms\n",
              static_cast<long long>(ms(power_off_pass)), static_cast<long long>(ms(back)));
  EXPECT_GE(power_off_pass, 1900ms);
  EXPECT_LT(back, 2500ms);

  ASSERT_EQ(h.row_types(), std::vector<std::string>{"agent_stopped"});
  EXPECT_EQ(h.fakes.power_off_delay->calls(), (std::vector<Delay>{Delay::Take, Delay::Release}));
  // The upload is under way on its own thread, under the name cut to the 15 bytes Linux keeps.
  ASSERT_TRUE(service.wait_for_requests(1, 5s));
  const auto sent = service.requests_to("POST", events_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("\"agent_stopped\""), std::string::npos) << sent[0].body;
  const auto names = thread_names_of_this_process();
  EXPECT_NE(std::find(names.begin(), names.end(), "lw-shutdown-syn"), names.end())
      << ::testing::PrintToString(names);
  service.stop();
}

}  // namespace
}  // namespace lumenwick::driver
