#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/rows.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace lumenwick::driver {
namespace {

namespace sm = state_machine;
using SE = platform::SystemEvent;
using test::activated;
using test::Harness;
using test::LoopRig;
using test::watched;
using Outcome = DriverLoop::PassOutcome;

std::map<std::string, std::string> app_names(const Harness& h) {
  auto log = event_log::EventLog::open(h.file("events.db"));
  return log ? log->all_app_names().value_or(std::map<std::string, std::string>{})
             : std::map<std::string, std::string>{};
}

TEST(Loop, StartPublishesTheFirstStatusAndTheSettingsSyncStatus) {
  Harness h;
  h.store_credentials("https://api.example.com", "https://api.example.com");
  LoopRig rig(h);
  rig.loop->set_streak_source([](auto&, auto&, auto) { return std::nullopt; });
  rig.start();
  // Without a computed streak the session record's streak is shown.
  EXPECT_EQ(rig.loop->displayed_streak(), 7u);
  EXPECT_EQ(h.shell->last_title(), "7");
  ASSERT_EQ(h.shell->payloads_of("status-changed").size(), 1u);
  EXPECT_EQ(h.shell->payloads_of("status-changed")[0]["streak"], 7);
  EXPECT_EQ(h.shell->payloads_of("settings-sync-changed").size(), 1u);
  EXPECT_EQ(rig.loop->last_timed_run(), h.clock->now_utc());
}

TEST(Loop, StartFailsWhenTheEventLogCannotBeOpened) {
  Harness h;
  LoopRig rig(h);
  std::filesystem::create_directory(h.file("events.db"));
  auto r = rig.loop->start();
  ASSERT_FALSE(r);
  ASSERT_EQ(h.diagnostics->lines().size(), 1u);
  EXPECT_TRUE(h.diagnostics->lines()[0].starts_with("Failed to open event log: Database error: "))
      << h.diagnostics->lines()[0];
}

TEST(Loop, QueuedActivationsAreFedOnePerPassInOrder) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  rig.loop->machine().set_state(sm::State::Monitoring{});
  rig.open_window(date::year_month_day{date::year{2025}, date::month{3}, date::day{1}});
  rig.events.send(activated("com.one"));
  rig.events.send(activated(watched(), "Watched"));
  rig.events.send(activated("com.three"));

  EXPECT_EQ(rig.pass(), Outcome::Continue);
  EXPECT_EQ(rig.loop->foreground_app(), "com.one");
  EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
  EXPECT_EQ(rig.loop->foreground_app(), watched());
  EXPECT_TRUE(rig.loop->state().is<sm::State::Grace>());
  EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
  EXPECT_EQ(rig.loop->foreground_app(), "com.three");
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"grace_started"});
  const auto row = h.rows().at(0);
  EXPECT_EQ(row.payload, (nlohmann::json{{"app_id", watched()}, {"grace_seconds_given", 300}}));
  EXPECT_EQ(row.local_tz, "UTC");
  EXPECT_EQ(app_names(h), (std::map<std::string, std::string>{{watched(), "Watched"}}));
  // The grace file follows the countdown.
  EXPECT_TRUE(std::filesystem::exists(h.file("grace_state.json")));
}

TEST(Loop, PausedNightDrainsEverythingInOnePassWithoutTheStateMachine) {
  Harness h;
  auto cfg = LoopRig::default_config();
  cfg.paused_today = true;
  LoopRig rig(h, cfg);
  rig.start();
  rig.loop->machine().set_state(sm::State::Monitoring{});
  rig.events.send(activated(watched(), "Watched"));
  rig.events.send(SE::ScreenDidLock{});
  rig.events.send(SE::AgentStarted{});
  rig.events.send(activated("com.same", "com.same"));  // a name equal to the id is not recorded
  rig.events.send(SE::WillSleep{});

  rig.pass();
  EXPECT_EQ(rig.loop->foreground_app(), "com.same");
  EXPECT_TRUE(rig.loop->screen_locked());
  EXPECT_TRUE(rig.loop->asleep());
  EXPECT_TRUE(rig.loop->state().is<sm::State::Monitoring>());
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"agent_started"});
  EXPECT_EQ(h.rows().at(0).payload, nlohmann::json::object());
  EXPECT_EQ(app_names(h), (std::map<std::string, std::string>{{watched(), "Watched"}}));
}

TEST(Loop, EventsOutsideTheStateMachineAreDrainedBeforeTheFirstThatReachesIt) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  rig.events.send(SE::AgentStarted{});
  rig.events.send(SE::WillPowerOff{});
  rig.events.send(SE::ScreenDidLock{});
  rig.events.send(SE::ScreenDidUnlock{});
  rig.pass();
  EXPECT_TRUE(rig.loop->screen_locked());  // the lock was fed, the unlock waits
  EXPECT_EQ(h.row_types(), (std::vector<std::string>{"agent_started", "agent_stopped"}));
  EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);  // power-off does not end the loop
  EXPECT_FALSE(rig.loop->screen_locked());
}

TEST(Loop, PauseRepliesAndLogsItsNight) {
  struct Case {
    std::string name;
    std::optional<date::year_month_day> night;
    std::uint8_t used_before;
    bool paused_before;
    bool applied;
    std::uint32_t remaining;
  };
  const auto night = date::year_month_day{date::year{2025}, date::month{3}, date::day{1}};
  const std::vector<Case> cases = {
      {"outside a window", std::nullopt, 0, false, true, 3},
      {"inside a window", night, 1, false, true, 2},
      {"four used", std::nullopt, 4, false, false, 0},
      {"more than four used", std::nullopt, 6, false, false, 0},
      {"already paused", std::nullopt, 1, true, false, 3},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Harness h;
    auto cfg = LoopRig::default_config();
    cfg.pauses_used_this_month = tc.used_before;
    cfg.paused_today = tc.paused_before;
    cfg.last_month_key = "2025-03";
    LoopRig rig(h, cfg);
    rig.start();
    rig.open_window(tc.night);
    std::filesystem::remove(h.file("config.json"));
    auto [tx, rx] = reply_channel<PauseResult>();
    rig.commands.send(DriverCommand::RequestPauseToday{std::move(tx)});
    rig.pass();
    auto got = rx.recv_for(std::chrono::seconds(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->applied, tc.applied);
    EXPECT_EQ(got->pauses_remaining, tc.remaining);
    EXPECT_EQ(std::filesystem::exists(h.file("config.json")), tc.applied);
    if (tc.applied) {
      ASSERT_EQ(h.row_types(), std::vector<std::string>{"pause_used"});
      const auto payload = h.rows().at(0).payload;
      EXPECT_EQ(payload, (nlohmann::json{{"night", tc.night ? nlohmann::json("2025-03-01")
                                                            : nlohmann::json(nullptr)}}));
      EXPECT_TRUE(rig.loop->config().paused_today);
      EXPECT_EQ(got->to_json().dump(),
                "{\"applied\":true,\"pauses_remaining\":" + std::to_string(tc.remaining) + "}");
    } else {
      EXPECT_TRUE(h.row_types().empty());
    }
    // The command set the publish flag: the pass published.
    EXPECT_EQ(h.shell->payloads_of("status-changed").size(), 2u);
  }
}

TEST(Loop, PauseWhoseCallerStoppedWaitingStaysApplied) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  {
    auto [tx, rx] = reply_channel<PauseResult>();
    rig.commands.send(DriverCommand::RequestPauseToday{std::move(tx)});
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)));  // the caller gives up
  }
  EXPECT_EQ(rig.pass(), Outcome::Continue);
  EXPECT_TRUE(rig.loop->config().paused_today);
  EXPECT_TRUE(h.diagnostics->lines().empty());
}

TEST(Loop, OverrideSavesOnlyWhenGranted) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  std::filesystem::remove(h.file("config.json"));
  rig.commands.send(DriverCommand::RequestOverride{});  // idle: refused
  rig.pass();
  EXPECT_FALSE(std::filesystem::exists(h.file("config.json")));

  sm::State::Grace g;
  g.started_at = h.clock->now_utc();
  g.watched_app = watched();
  rig.loop->machine().set_state(g);
  rig.commands.send(DriverCommand::RequestOverride{});
  rig.sleep_and_pass();
  EXPECT_TRUE(rig.loop->state().is<sm::State::Overridden>());
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"override_used"});
  EXPECT_EQ(h.rows().at(0).payload, (nlohmann::json{{"night", nullptr}}));
  auto saved = config::Config::from_json_string(h.read("config.json").value()).value();
  EXPECT_EQ(saved.overrides_remaining_this_month, 1);
}

TEST(Loop, StopHandsTheReceiverBackClearsTheTitleAndEnds) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  auto [tx, rx] = reply_channel<platform::SystemEventReceiver>();
  rig.commands.send(DriverCommand::Stop{std::move(tx)});
  const auto published = h.shell->payloads_of("status-changed").size();
  EXPECT_EQ(rig.pass(), Outcome::Ended);
  auto receiver = rx.recv_for(std::chrono::seconds(1));
  ASSERT_TRUE(receiver);
  EXPECT_EQ(h.shell->last_title(), "");
  EXPECT_EQ(h.shell->payloads_of("status-changed").size(), published);  // nothing published
  EXPECT_TRUE(h.row_types().empty());
  // It is the same channel: what the monitor sends still arrives.
  rig.events.send(SE::WillSleep{});
  EXPECT_TRUE(receiver->try_recv().has_value());
  // Nothing parked: the caller got it.
  EXPECT_FALSE(h.receiver_slot->with([](auto& s) { return s.has_value(); }).value());
}

TEST(Loop, StopWhoseCallerTimedOutParksTheReceiverInItsSlot) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  {
    auto [tx, rx] = reply_channel<platform::SystemEventReceiver>();
    rig.commands.send(DriverCommand::Stop{std::move(tx)});
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)));
  }
  EXPECT_EQ(rig.pass(), Outcome::Ended);
  EXPECT_EQ(h.shell->last_title(), "");
  auto parked = take_slot(h.receiver_slot);
  ASSERT_TRUE(parked);
  rig.events.send(SE::DidWake{});
  EXPECT_TRUE(parked->try_recv().has_value());
}

TEST(Loop, StopWhoseCallerDropsTheDeliveredReplyUnreadParksTheReceiver) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  auto [tx, rx] = reply_channel<platform::SystemEventReceiver>();
  rig.commands.send(DriverCommand::Stop{std::move(tx)});
  EXPECT_EQ(rig.pass(), Outcome::Ended);  // the receiver is delivered
  { auto unread = std::move(rx); }        // and the caller's end goes without taking it
  auto parked = take_slot(h.receiver_slot);
  ASSERT_TRUE(parked);
  rig.events.send(SE::DidWake{});
  EXPECT_TRUE(parked->try_recv().has_value());
}

TEST(Loop, ClosedChannelsCountAsEmpty) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  rig.commands = CommandSender{};
  rig.events = platform::SystemEventSender{};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
}

TEST(Loop, TimedWorkRunsAtMostEvery100MsAndTicksTheMachine) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  const auto start = *rig.loop->last_timed_run();
  const auto base = h.shell->payloads_of("status-changed").size();

  h.clock->advance(std::chrono::milliseconds(99));
  rig.pass();
  EXPECT_EQ(rig.loop->last_timed_run(), start);
  EXPECT_EQ(h.shell->payloads_of("status-changed").size(), base);  // nothing set the flag

  h.clock->advance(std::chrono::milliseconds(1));
  rig.pass();
  EXPECT_EQ(rig.loop->last_timed_run(), h.clock->now_utc());
  EXPECT_EQ(h.shell->payloads_of("status-changed").size(), base + 1);

  // A tick that runs the countdown out writes the violation and publishes it in the same pass.
  sm::State::Grace g;
  g.started_at = h.clock->now_utc() - std::chrono::seconds(400);
  g.watched_app = watched();
  rig.loop->machine().set_state(g);
  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  EXPECT_TRUE(rig.loop->state().is<sm::State::Violation>());
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"violation"});
  EXPECT_EQ(h.shell->payloads_of("status-changed").back()["state"], "violation");
  EXPECT_EQ(h.shell->last_title(), "\u26A0 0");
}

TEST(Loop, StreakIsRecomputedOnlyWhenTheEventCountChangesOrIsInvalidated) {
  Harness h;
  LoopRig rig(h);
  int calls = 0;
  rig.loop->set_streak_source([&](auto&, auto&, auto) -> std::optional<std::uint32_t> {
    return static_cast<std::uint32_t>(++calls);
  });
  rig.start();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(h.shell->last_title(), "1");

  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  EXPECT_EQ(calls, 1);  // no new rows

  rig.events.send(SE::AgentStarted{});  // one row, consumed outside the machine
  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h.shell->last_title(), "2");

  rig.loop->invalidate_event_count();
  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  EXPECT_EQ(calls, 3);

  // A failing computation keeps the displayed streak.
  rig.loop->set_streak_source([](auto&, auto&, auto) { return std::nullopt; });
  rig.loop->invalidate_event_count();
  h.clock->advance(std::chrono::milliseconds(100));
  rig.pass();
  EXPECT_EQ(h.shell->last_title(), "3");
}

TEST(Loop, WakeMakesTheProfileRefreshDue) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  h.clock->advance(std::chrono::seconds(5));
  rig.events.send(SE::DidWake{});
  rig.pass();
  EXPECT_EQ(rig.loop->timers().last_profile_refresh,
            h.clock->now_utc() - std::chrono::seconds(900));
}

TEST(Loop, RowsOfEveryDomainEvent) {
  using DE = sm::DomainEvent;
  const auto night = date::year_month_day{date::year{2025}, date::month{3}, date::day{1}};
  struct Case {
    DE event;
    std::optional<std::string> type;
    nlohmann::json payload;
  };
  const std::vector<Case> cases = {
      {DE::WindowOpened{}, std::nullopt, nullptr},
      {DE::WindowCompleted{42, false, true, true},
       "window_completed",
       {{"clean", false}, {"ended", "after_gap"}, {"locked_seconds", 42}, {"unverified", true}}},
      {DE::WindowCompleted{0, true, false, false},
       "window_completed",
       {{"clean", true}, {"ended", "normal"}, {"locked_seconds", 0}, {"unverified", false}}},
      {DE::GraceStarted{"com.a", 120},
       "grace_started",
       {{"app_id", "com.a"}, {"grace_seconds_given", 120}}},
      {DE::GraceResolved{}, "grace_resolved", nlohmann::json::object()},
      {sm::ViolationPayload{"com.a", 300, 301, "21:00"},
       "violation",
       {{"app_id", "com.a"},
        {"foreground_seconds", 301},
        {"grace_seconds_given", 300},
        {"window_start_local", "21:00"}}},
      {DE::OverrideUsed{}, "override_used", {{"night", "2025-03-01"}}},
      {DE::OverrideExpired{}, "override_expired", nlohmann::json::object()},
      {DE::PauseUsed{}, "pause_used", {{"night", "2025-03-01"}}},
      {DE::AgentStarted{}, "agent_started", nlohmann::json::object()},
      {DE::AgentStopped{}, "agent_stopped", nlohmann::json::object()},
      {DE::ConfigChanged{}, "config_changed", nlohmann::json::object()},
  };
  Harness h;
  h.make_data_dir();
  auto log = event_log::EventLog::open(h.file("events.db")).value();
  std::vector<DE> all;
  std::vector<std::string> types;
  for (const auto& tc : cases) {
    auto row = row_for(tc.event, night);
    ASSERT_EQ(row.has_value(), tc.type.has_value());
    if (row) {
      EXPECT_EQ(row->type, *tc.type);
      EXPECT_EQ(row->payload, tc.payload);
      types.push_back(*tc.type);
    }
    all.push_back(tc.event);
  }
  process_events(all, log, *h.clock, "Europe/Berlin", night);
  EXPECT_EQ(h.row_types(), types);
  for (const auto& r : h.rows()) EXPECT_EQ(r.local_tz, "Europe/Berlin");
  // The stored payload keys are alphabetical.
  auto stmt = log.connection().prepare("SELECT payload FROM events WHERE type = 'violation'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(
      stmt->column_text(0).value(),
      R"({"app_id":"com.a","foreground_seconds":301,"grace_seconds_given":300,"window_start_local":"21:00"})");
}

}  // namespace
}  // namespace lumenwick::driver
