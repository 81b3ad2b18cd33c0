#include "lumenwick/driver/windows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace lumenwick::driver {
namespace {

namespace sm = state_machine;
using test::Harness;
using test::LoopRig;
using test::run_until;
using test::utc;
using test::watched;
using test::ymd;

// The previous run's rows.
struct Seed {
  std::string type;
  std::string at;
  nlohmann::json payload = nlohmann::json::object();
  std::string tz = "UTC";
};

void seed(const Harness& h, const std::vector<Seed>& rows) {
  h.make_data_dir();
  auto log = event_log::EventLog::open(h.file("events.db"));
  ASSERT_TRUE(log);
  for (const auto& r : rows) ASSERT_TRUE(log->append_event(r.type, utc(r.at), r.tz, r.payload));
}

// The window of the night of 1 March as the previous run opened it, in UTC.
const nlohmann::json kStartedPayload = {{"night", "2025-03-01"},
                                        {"planned_end", "2025-03-02T06:00:00+00:00"},
                                        {"window", "21:00-06:00"}};
Seed started(std::string at = "2025-03-01T21:00:00Z") {
  return Seed{"window_started", std::move(at), kStartedPayload};
}
constexpr std::string_view kOpenWindowText =
    R"({"night":"2025-03-01","started_at":"2025-03-01T21:00:00Z",)"
    R"("planned_end":"2025-03-02T06:00:00Z","tz":"UTC"})";
Seed violation(std::string at) {
  return Seed{"violation", std::move(at),
              nlohmann::json{{"app_id", watched()},
                             {"foreground_seconds", 300},
                             {"grace_seconds_given", 300},
                             {"window_start_local", "21:00"}}};
}

// A heartbeat at `at` with both clocks at the given nanoseconds.
std::string alive(std::string_view at, std::uint64_t mono = 0) {
  return fmt::format(R"({{"at":"{}","mono_awake":{},"mono_total":{},"boot_id":"{}"}})", at, mono,
                     mono, "1970-01-01T00:00:00+00:00");
}

sm::State::Grace countdown(time::Instant started_at) {
  sm::State::Grace g;
  g.started_at = started_at;
  g.watched_app = watched();
  return g;
}

std::string grace_text(const sm::State& state, std::string_view window_date) {
  return nlohmann::json{{"state", nlohmann::json(state.serialize())},
                        {"window_date", std::string(window_date)}}
      .dump();
}

std::vector<std::string> lines(const Harness& h) { return h.diagnostics->lines(); }

TEST(Recovery, QuitInsideTheWindowAndStartLaterTheSameNight) {
  Harness h;
  seed(h, {started(), {"grace_started", "2025-03-01T23:29:00Z"}});
  h.write("open_window.json", kOpenWindowText);
  h.write("night_state.json", R"({"last_night_started":"2025-03-01","previous_planned_end":null})");
  h.write("alive.json", alive("2025-03-01T23:30:00Z"));
  const sm::State grace = countdown(utc("2025-03-01T23:29:00Z"));
  h.write("grace_state.json", grace_text(grace, "2025-03-01"));
  h.clock->set_now(utc("2025-03-02T01:00:00Z"));

  LoopRig rig(h);
  rig.start();

  // The computer ran all along: the time away is unexplained and spoils the night's watch.
  const auto rows = h.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].type, "monitoring_gap");
  EXPECT_EQ(rows[2].occurred_at, utc("2025-03-02T01:00:00Z"));
  EXPECT_EQ(rows[2].payload.dump(),
            R"({"from":"2025-03-01T23:30:00+00:00","kind":"unexplained","slept_seconds":0,)"
            R"("to":"2025-03-02T01:00:00+00:00"})");
  EXPECT_EQ(lines(h), (std::vector<std::string>{std::string(kResumingWindowLine),
                                                std::string(kResumingGraceLine)}));
  EXPECT_EQ(rig.loop->state(), grace);
  ASSERT_TRUE(rig.loop->window().open);
  EXPECT_EQ(night::open_window_json(*rig.loop->window().open), kOpenWindowText);
  EXPECT_TRUE(rig.loop->window().unverified);
  EXPECT_EQ(rig.loop->gap_book().heartbeat, read_alive(h.data_dir));
  ASSERT_TRUE(rig.loop->gap_book().judged_through);
  EXPECT_EQ(rig.loop->gap_book().judged_through->at, utc("2025-03-02T01:00:00Z"));
  EXPECT_EQ(h.read("open_window.json"), kOpenWindowText);
  EXPECT_EQ(h.read("night_state.json"),
            R"({"last_night_started":"2025-03-01","previous_planned_end":"2025-03-02T06:00:00Z"})");

  // The resumed window closes at its planned end with the mark.
  run_until(rig, utc("2025-03-02T06:00:00Z"), std::chrono::seconds(30));
  EXPECT_EQ(h.rows().back().type, "window_completed");
  EXPECT_EQ(h.rows().back().payload["unverified"], true);
  EXPECT_FALSE(rig.loop->window().open);
}

TEST(Recovery, StartAfterThePlannedEndClosesTheWindow) {
  struct Case {
    const char* what;
    bool fell;
  };
  for (const auto& c : {Case{"clean", false}, Case{"after a violation", true}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    std::vector<Seed> previous{started()};
    if (c.fell) previous.push_back(violation("2025-03-01T23:00:00Z"));
    seed(h, previous);
    h.write("open_window.json", kOpenWindowText);
    h.write("alive.json", alive("2025-03-01T23:30:00Z"));
    h.write("grace_state.json", grace_text(countdown(utc("2025-03-01T23:29:00Z")), "2025-03-01"));
    auto cfg = LoopRig::default_config();
    cfg.paused_today = true;
    h.clock->set_now(utc("2025-03-02T08:00:00Z"));

    LoopRig rig(h, cfg);
    rig.start();

    EXPECT_EQ(lines(h), std::vector<std::string>{std::string(kClosingWindowLine)});
    const auto rows = h.rows();
    ASSERT_EQ(rows.size(), previous.size() + 2);
    EXPECT_EQ(rows[rows.size() - 2].type, "monitoring_gap");
    EXPECT_EQ(rows.back().type, "window_completed");
    EXPECT_EQ(rows.back().occurred_at, utc("2025-03-02T08:00:00Z"));
    EXPECT_EQ(rows.back().payload, (nlohmann::json{{"clean", !c.fell},
                                                   {"ended", "after_gap"},
                                                   {"locked_seconds", 0},
                                                   {"unverified", true}}));
    EXPECT_FALSE(rig.loop->window().open);
    EXPECT_FALSE(rig.loop->window().unverified);
    EXPECT_TRUE(rig.loop->state().is<sm::State::Idle>());
    EXPECT_FALSE(std::filesystem::exists(h.file("open_window.json")));
    EXPECT_EQ(
        h.read("night_state.json"),
        R"({"last_night_started":"2025-03-01","previous_planned_end":"2025-03-02T06:00:00Z"})");
    EXPECT_FALSE(rig.loop->config().paused_today);
    EXPECT_EQ(nlohmann::json::parse(*h.read("config.json"))["paused_today"], false);
    // The countdown belonged to last night.
    EXPECT_FALSE(std::filesystem::exists(h.file("grace_state.json")));
  }
}

TEST(Recovery, NoDanglingWindowResumesNothing) {
  struct Case {
    const char* what;
    std::vector<Seed> rows;
    const char* raw_sql = nullptr;
  };
  const Case cases[] = {
      {"no window ever started", {}},
      {"the last window completed",
       {started(),
        {"window_completed",
         "2025-03-02T06:00:00Z",
         {{"clean", true}, {"ended", "normal"}, {"locked_seconds", 0}, {"unverified", false}}}}},
      {"the last start cannot be read",
       {},
       "INSERT INTO events (event_id, occurred_at, local_tz, type, payload) VALUES "
       "('e1', '2025-03-01T21:00:00+00:00', X'00', 'window_started', '{}')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    seed(h, c.rows);
    if (c.raw_sql) {
      auto log = event_log::EventLog::open(h.file("events.db"));
      ASSERT_TRUE(log && log->connection().execute(c.raw_sql));
    }
    h.write("open_window.json", kOpenWindowText);
    h.clock->set_now(utc("2025-03-02T01:00:00Z"));
    const auto before = h.rows().size();

    LoopRig rig(h);
    rig.start();
    EXPECT_FALSE(std::filesystem::exists(h.file("open_window.json")));
    EXPECT_FALSE(rig.loop->window().open);
    EXPECT_TRUE(rig.loop->state().is<sm::State::Idle>());
    EXPECT_EQ(h.rows().size(), before);
    EXPECT_TRUE(lines(h).empty());
    EXPECT_EQ(rig.loop->gap_book().judged_through, std::nullopt);
  }
}

TEST(Recovery, DanglingWindowTakesItsDataFromTheFileOnlyWhenItIsTheSameWindow) {
  const night::OpenWindow from_file{ymd(2025, 3, 1), utc("2025-03-01T20:00:00Z"),
                                    utc("2025-03-02T11:00:00Z"), "America/New_York"};
  const night::OpenWindow from_berlin_row{ymd(2025, 3, 1), utc("2025-03-01T20:00:00Z"),
                                          utc("2025-03-02T05:00:00Z"), "Europe/Berlin"};
  struct Case {
    const char* what;
    std::string row_tz;
    std::optional<std::string> file;
    night::OpenWindow resumed;
  };
  auto other_start = from_file;
  other_start.started_at += std::chrono::seconds(1);
  auto unknown_zone = from_file;
  unknown_zone.tz = "Mars/Olympus_Mons";
  auto unknown_resumed = from_file;
  unknown_resumed.tz = "UTC";
  const Case cases[] = {
      {"the same window", "Europe/Berlin", night::open_window_json(from_file), from_file},
      {"no file", "Europe/Berlin", std::nullopt, from_berlin_row},
      {"an unreadable file", "Europe/Berlin", "{", from_berlin_row},
      {"another window's file", "Europe/Berlin", night::open_window_json(other_start),
       from_berlin_row},
      {"a row in an unknown zone", "Mars/Olympus_Mons", std::nullopt,
       night::OpenWindow{ymd(2025, 3, 1), utc("2025-03-01T20:00:00Z"), utc("2025-03-02T06:00:00Z"),
                         "UTC"}},
      {"a file in an unknown zone", "Europe/Berlin", night::open_window_json(unknown_zone),
       unknown_resumed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    seed(h, {Seed{"window_started", "2025-03-01T20:00:00Z", kStartedPayload, c.row_tz}});
    if (c.file) h.write("open_window.json", *c.file);
    h.clock->set_now(utc("2025-03-01T23:00:00Z"));
    LoopRig rig(h);
    rig.start();
    ASSERT_TRUE(rig.loop->window().open);
    EXPECT_EQ(*rig.loop->window().open, c.resumed);
    EXPECT_EQ(h.read("open_window.json"), night::open_window_json(c.resumed));
    EXPECT_TRUE(rig.loop->state().is<sm::State::Monitoring>());
    EXPECT_EQ(lines(h), std::vector<std::string>{std::string(kResumingWindowLine)});
  }
}

TEST(Recovery, GapSinceThePreviousRun) {
  struct Case {
    const char* what;
    nlohmann::json start_payload = kStartedPayload;
    std::optional<std::string> heartbeat = std::nullopt;
    const char* usage_hour = nullptr;
    bool slept = false;  // the computer slept from 23:30 to 01:00
    const char* boot = nullptr;
    // The row's from and kind, and its slept seconds; no from: no row.
    const char* from = nullptr;
    const char* kind = nullptr;
    std::int64_t slept_seconds = 0;
    bool unverified = false;
  };
  const std::uint64_t kLongUp = 1'000'000'000'000'000;  // clocks of the boot before
  const Case cases[] = {
      {.what = "awake all along",
       .heartbeat = alive("2025-03-01T23:30:00Z"),
       .from = "2025-03-01T23:30:00+00:00",
       .kind = "unexplained",
       .unverified = true},
      {.what = "asleep",
       .heartbeat = alive("2025-03-01T23:30:00Z"),
       .slept = true,
       .from = "2025-03-01T23:30:00+00:00",
       .kind = "slept",
       .slept_seconds = 5400},
      {.what = "restarted",
       .heartbeat = alive("2025-03-01T23:30:00Z", kLongUp),
       .boot = "2025-03-02T00:30:00Z",
       .from = "2025-03-01T23:30:00+00:00",
       .kind = "powered_off"},
      {.what = "away less than two minutes",
       .heartbeat = alive("2025-03-02T00:58:20Z"),
       .from = "2025-03-02T00:58:20+00:00",
       .kind = "unexplained"},
      {.what = "away less than 90 s reads as asleep",
       .heartbeat = alive("2025-03-02T00:59:00Z"),
       .from = "2025-03-02T00:59:00+00:00",
       .kind = "slept"},
      {.what = "no heartbeat: from the newest row",
       .from = "2025-03-01T23:10:00+00:00",
       .kind = "unexplained",
       .unverified = true},
      {.what = "no heartbeat: from the end of the newest usage hour",
       .usage_hour = "2025-03-01T23:00:00Z",
       .from = "2025-03-02T00:00:00+00:00",
       .kind = "unexplained",
       .unverified = true},
      {.what = "no heartbeat, no planned end", .start_payload = {{"night", "2025-03-01"}}},
      {.what = "no heartbeat, no planned end, restarted",
       .start_payload = {{"night", "2025-03-01"}},
       .boot = "2025-03-02T00:30:00Z",
       .from = "2025-03-01T23:10:00+00:00",
       .kind = "powered_off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    seed(h, {Seed{"window_started", "2025-03-01T21:00:00Z", c.start_payload},
             {"grace_started", "2025-03-01T23:10:00Z"}});
    if (c.usage_hour) {
      auto log = event_log::EventLog::open(h.file("events.db"));
      ASSERT_TRUE(log);
      ASSERT_TRUE(log->connection().execute(fmt::format(
          "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds) "
          "VALUES ('{}', 'com.a', 'UTC', 60)",
          c.usage_hour)));
    }
    if (c.heartbeat) h.write("alive.json", *c.heartbeat);
    if (c.boot) h.boot->set_boot(utc(c.boot));
    if (c.slept) {
      h.clock->set_now(utc("2025-03-01T23:30:00Z"));
      h.clock->sleep_system(std::chrono::minutes(90));
    } else {
      h.clock->set_now(utc("2025-03-02T01:00:00Z"));
    }

    LoopRig rig(h);
    rig.start();
    const auto rows = h.rows();
    if (c.from) {
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[2].type, "monitoring_gap");
      EXPECT_EQ(rows[2].payload, (nlohmann::json{{"from", c.from},
                                                 {"kind", c.kind},
                                                 {"slept_seconds", c.slept_seconds},
                                                 {"to", "2025-03-02T01:00:00+00:00"}}));
    } else {
      EXPECT_EQ(rows.size(), 2u);
    }
    EXPECT_EQ(rig.loop->window().unverified, c.unverified);
    ASSERT_TRUE(rig.loop->gap_book().judged_through);
    EXPECT_EQ(rig.loop->gap_book().judged_through->at, utc("2025-03-02T01:00:00Z"));
    EXPECT_TRUE(rig.loop->window().open);
  }
}

TEST(Recovery, GraceCountdownIsRestoredOnlyForTheNightInProgress) {
  const auto g = countdown(utc("2025-03-01T23:29:00Z"));
  enum class Then { Restored, Deleted, LeftAlone };
  struct Case {
    const char* what;
    bool window_dangling;
    const char* now;
    std::string file;
    Then then;
  };
  const Case cases[] = {
      {"the resumed window's night", true, "2025-03-02T01:00:00Z", grace_text(g, "2025-03-01"),
       Then::Restored},
      {"another night", true, "2025-03-02T01:00:00Z", grace_text(g, "2025-02-28"), Then::Deleted},
      {"not a countdown", true, "2025-03-02T01:00:00Z",
       grace_text(sm::State::Monitoring{}, "2025-03-01"), Then::Deleted},
      {"last night's, at start-up tonight", false, "2025-03-02T22:00:00Z",
       grace_text(g, "2025-03-01"), Then::Deleted},
      {"outside the window", false, "2025-03-02T12:00:00Z", grace_text(g, "2025-03-02"),
       Then::Deleted},
      {"not JSON", true, "2025-03-02T01:00:00Z", "{", Then::LeftAlone},
      {"no state", true, "2025-03-02T01:00:00Z", R"({"window_date":"2025-03-01"})",
       Then::LeftAlone},
      {"not a date", true, "2025-03-02T01:00:00Z", grace_text(g, "2025-13-01"), Then::LeftAlone},
      {"not a state", true, "2025-03-02T01:00:00Z",
       R"({"state":{"Grace":{}},"window_date":"2025-03-01"})", Then::LeftAlone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.window_dangling) seed(h, {started()});
    h.write("alive.json", alive(c.now));
    h.write("grace_state.json", c.file);
    h.clock->set_now(utc(c.now));
    LoopRig rig(h);
    rig.start();
    const bool resumed_line =
        lines(h).size() == (c.window_dangling ? 2u : 1u) && lines(h).back() == kResumingGraceLine;
    switch (c.then) {
      case Then::Restored:
        EXPECT_EQ(rig.loop->state(), sm::State(g));
        EXPECT_TRUE(resumed_line);
        EXPECT_EQ(h.read("grace_state.json"), c.file);
        break;
      case Then::Deleted:
        EXPECT_FALSE(rig.loop->state().is<sm::State::Grace>());
        EXPECT_FALSE(resumed_line);
        EXPECT_FALSE(std::filesystem::exists(h.file("grace_state.json")));
        break;
      case Then::LeftAlone:
        EXPECT_FALSE(rig.loop->state().is<sm::State::Grace>());
        EXPECT_FALSE(resumed_line);
        EXPECT_EQ(h.read("grace_state.json"), c.file);
        break;
    }
  }
}

TEST(Recovery, ApplicationInFrontAtStartIsFedToTheResumedWindowOnce) {
  Harness h;
  seed(h, {started()});
  h.clock->set_now(utc("2025-03-02T01:00:00Z"));
  LoopRig rig(h, LoopRig::default_config(), watched());
  rig.start();
  EXPECT_TRUE(rig.loop->state().is<sm::State::Grace>());
  ASSERT_EQ(h.rows().back().type, "grace_started");
  const auto count = h.rows().size();
  run_until(rig, utc("2025-03-02T01:01:00Z"), std::chrono::seconds(1));
  EXPECT_EQ(h.rows().size(), count);
}

TEST(Recovery, ResumedWindowThatFellStaysFallen) {
  Harness h;
  seed(h, {started(), violation("2025-03-01T23:00:00Z"), violation("2025-03-01T23:40:00Z")});
  h.write("alive.json", alive("2025-03-02T00:59:30Z"));
  // A countdown of this night saved before the fall (the run ended before the file went).
  h.write("grace_state.json", grace_text(countdown(utc("2025-03-01T22:55:00Z")), "2025-03-01"));
  h.clock->set_now(utc("2025-03-02T01:00:00Z"));
  LoopRig rig(h);
  rig.start();
  EXPECT_EQ(rig.loop->state(), sm::State(sm::State::Violation{utc("2025-03-01T23:00:00Z")}));
  EXPECT_FALSE(std::filesystem::exists(h.file("grace_state.json")));
  run_until(rig, utc("2025-03-02T06:00:00Z"));
  // No second fall, and a completion that is not clean.
  const auto rows = h.rows();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.type == "violation"; }),
            2);
  ASSERT_EQ(rows.back().type, "window_completed");
  EXPECT_EQ(rows.back().payload["clean"], false);
}

TEST(Recovery, QuittingAndRelaunchingAfterAFallNeverYieldsACleanNight) {
  struct Case {
    const char* what;
    const char* relaunch;
  };
  for (const auto& c : {Case{"relaunched inside the window", "2025-03-02T01:00:00Z"},
                        Case{"relaunched after its end", "2025-03-02T08:00:00Z"}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.clock->set_now(utc("2025-03-01T22:00:00Z"));
    {
      // A watched application in front when the window opens; its countdown runs out.
      LoopRig first(h, LoopRig::default_config(), watched());
      first.start();
      run_until(first, utc("2025-03-01T22:06:00Z"), std::chrono::seconds(1));
      ASSERT_TRUE(first.loop->state().is<sm::State::Violation>());
    }
    h.clock->set_now(utc(c.relaunch));
    LoopRig second(h);
    second.start();
    run_until(second, utc("2025-03-02T08:00:00Z"));
    const auto rows = h.rows();
    std::vector<bool> completions;
    for (const auto& r : rows) {
      if (r.type == "window_completed") completions.push_back(r.payload["clean"].get<bool>());
    }
    EXPECT_EQ(completions, std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace lumenwick::driver

namespace lumenwick::driver {
namespace {

// One span away, one row and one mark: the gap that restart recovery judged is not judged again
// by a wake at once after the start, nor by the first gap test.
TEST(Recovery, TheSpanRecoveryJudgedIsJudgedOnce) {
  for (const bool wake : {true, false}) {
    SCOPED_TRACE(wake ? "a wake right after the start" : "the first gap test");
    Harness h;
    seed(h, {started()});
    h.write("open_window.json", kOpenWindowText);
    h.write("alive.json", alive("2025-03-01T23:30:00Z"));
    h.clock->set_now(utc("2025-03-02T01:00:00Z"));

    LoopRig rig(h);
    rig.start();
    if (wake) {
      rig.events.send(platform::SystemEvent::DidWake{});
      rig.sleep_and_pass();
    } else {
      // The next timed work comes more than 121 s after recovery.
      h.clock->advance(std::chrono::seconds(150));
      rig.pass();
    }
    std::size_t gap_rows = 0;
    for (const auto& row : h.rows()) gap_rows += row.type == "monitoring_gap";
    EXPECT_EQ(gap_rows, wake ? 1u : 2u);
    if (!wake) {
      // A real stall after the start is its own gap, from the start on, never from the old
      // heartbeat.
      const auto rows = h.rows();
      EXPECT_EQ(rows.back().type, "monitoring_gap");
      EXPECT_EQ(rows.back().payload["from"], "2025-03-02T01:00:00+00:00");
    }
  }
}

}  // namespace
}  // namespace lumenwick::driver
