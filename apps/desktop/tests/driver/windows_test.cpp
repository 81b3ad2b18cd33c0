#include "lumenwick/driver/windows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace lumenwick::driver {
namespace {

namespace sm = state_machine;
using SE = platform::SystemEvent;
using test::activated;
using test::Harness;
using test::LoopRig;
using test::run_until;
using test::utc;
using test::watched;

struct RowText {
  std::string type;
  std::string occurred_at;
  std::string local_tz;
  std::string payload;
  friend bool operator==(const RowText&, const RowText&) = default;
  friend std::ostream& operator<<(std::ostream& os, const RowText& r) {
    return os << r.type << " " << r.occurred_at << " " << r.local_tz << " " << r.payload;
  }
};

std::vector<RowText> row_texts(const Harness& h) {
  std::vector<RowText> out;
  for (const auto& r : h.rows()) {
    out.push_back({r.type, time::rfc3339_z_fraction(r.occurred_at), r.local_tz, r.payload.dump()});
  }
  return out;
}

bool exists(const Harness& h, std::string_view name) {
  return std::filesystem::exists(h.file(name));
}

TEST(Windows, WholeNightInBerlin) {
  Harness h;
  h.zones->set("Europe/Berlin");
  h.clock->set_now(utc("2025-03-01T19:59:00Z"));  // 20:59 local
  LoopRig rig(h);
  rig.start();
  rig.pass();

  run_until(rig, utc("2025-03-01T19:59:59.900Z"));
  EXPECT_FALSE(rig.loop->window().open);
  EXPECT_TRUE(h.rows().empty());

  // The first timed work at 21:00 local opens the night's window.
  run_until(rig, utc("2025-03-01T20:00:00Z"));
  const std::vector<RowText> opened{
      {"window_started", "2025-03-01T20:00:00Z", "Europe/Berlin",
       R"({"night":"2025-03-01","planned_end":"2025-03-02T05:00:00+00:00","window":"21:00-06:00"})"}};
  EXPECT_EQ(row_texts(h), opened);
  EXPECT_TRUE(rig.loop->state().is<sm::State::Monitoring>());
  EXPECT_EQ(h.read("open_window.json"),
            R"({"night":"2025-03-01","started_at":"2025-03-01T20:00:00Z",)"
            R"("planned_end":"2025-03-02T05:00:00Z","tz":"Europe/Berlin"})");
  EXPECT_EQ(h.read("night_state.json"),
            R"({"last_night_started":"2025-03-01","previous_planned_end":null})");

  // Open until 06:00 local, closed by the first timed work at it.
  run_until(rig, utc("2025-03-02T04:59:59.900Z"));
  EXPECT_TRUE(rig.loop->window().open);
  EXPECT_EQ(h.rows().size(), 1u);
  run_until(rig, utc("2025-03-02T05:00:00Z"));
  auto closed = opened;
  closed.push_back({"window_completed", "2025-03-02T05:00:00Z", "Europe/Berlin",
                    R"({"clean":true,"ended":"normal","locked_seconds":0,"unverified":false})"});
  EXPECT_EQ(row_texts(h), closed);
  EXPECT_FALSE(rig.loop->window().open);
  EXPECT_TRUE(rig.loop->state().is<sm::State::Idle>());
  EXPECT_FALSE(exists(h, "open_window.json"));
  EXPECT_EQ(h.read("night_state.json"),
            R"({"last_night_started":"2025-03-01","previous_planned_end":"2025-03-02T05:00:00Z"})");
  ASSERT_TRUE(h.read("config.json"));
  EXPECT_EQ(nlohmann::json::parse(*h.read("config.json"))["paused_today"], false);

  // The next evening opens the next night.
  run_until(rig, utc("2025-03-02T19:59:00Z"), std::chrono::hours(1));
  EXPECT_EQ(h.rows().size(), 2u);
  run_until(rig, utc("2025-03-02T20:00:00Z"));
  ASSERT_EQ(h.rows().size(), 3u);
  EXPECT_EQ(h.rows()[2].payload["night"], "2025-03-02");
}

TEST(Windows, LateStartOpensTheNightInProgress) {
  struct Case {
    const char* what;
    const char* night_state;  // none: no file
    bool opens;
  };
  const Case cases[] = {
      {"night not started", nullptr, true},
      {"night already started", R"({"last_night_started":"2025-03-01"})", false},
      {"the last window ends later", R"({"previous_planned_end":"2025-03-02T07:00:00Z"})", false},
      {"the last window ended", R"({"previous_planned_end":"2025-03-02T01:00:00Z"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.night_state) h.write("night_state.json", c.night_state);
    h.clock->set_now(utc("2025-03-02T02:00:00Z"));
    LoopRig rig(h);
    rig.start();
    run_until(rig, utc("2025-03-02T02:00:00.100Z"));
    ASSERT_EQ(rig.loop->window().open.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(
          *rig.loop->window().open,
          (night::OpenWindow{date::year_month_day{date::year{2025}, date::month{3}, date::day{1}},
                             utc("2025-03-02T02:00:00.100Z"), utc("2025-03-02T06:00:00Z"), "UTC"}));
    }
  }
}

TEST(Windows, WatchedApplicationInFrontAtStartStartsTheCountdownOfTheFirstWindowOnly) {
  struct Case {
    const char* what;
    const char* start;
    const char* until;
    std::chrono::seconds step;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"started inside the window",
       "2025-03-01T22:00:00Z",
       "2025-03-01T22:00:00.100Z",
       std::chrono::seconds(1),
       {"window_started", "grace_started"}},
      // Only the first timed work feeds it; a window that opens later waits for an activation.
      {"running through the start",
       "2025-03-01T20:59:00Z",
       "2025-03-01T21:00:00Z",
       std::chrono::seconds(30),
       {"window_started"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.clock->set_now(utc(c.start));
    LoopRig rig(h, LoopRig::default_config(), watched());
    rig.start();
    run_until(rig, utc(c.until), c.step);
    EXPECT_EQ(h.row_types(), c.rows);
    if (c.rows.size() == 2) {
      EXPECT_EQ(h.rows()[1].payload,
                (nlohmann::json{{"app_id", watched()}, {"grace_seconds_given", 300}}));
      EXPECT_TRUE(rig.loop->state().is<sm::State::Grace>());
    } else {
      EXPECT_TRUE(rig.loop->state().is<sm::State::Monitoring>());
    }
  }
}

TEST(Windows, SuspendedMonitoringOpensNoWindowButAnOpenOneCloses) {
  Harness h;
  h.clock->set_now(utc("2025-03-01T20:59:00Z"));
  auto cfg = LoopRig::default_config();
  ASSERT_FALSE(cfg.watched_apps.empty());
  cfg.watched_apps.pop_back();
  LoopRig rig(h, cfg);
  rig.start();
  run_until(rig, utc("2025-03-01T21:05:00Z"));
  EXPECT_FALSE(rig.loop->window().open);
  EXPECT_TRUE(h.rows().empty());

  // Watching the whole catalog again lets the window open.
  rig.loop->config().watched_apps = test::builtin_ids();
  run_until(rig, utc("2025-03-01T21:06:00Z"));
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"window_started"});

  // Suspended again: the open window still closes at its end.
  rig.loop->config().watched_apps.pop_back();
  run_until(rig, utc("2025-03-02T06:00:00Z"), std::chrono::minutes(1));
  EXPECT_EQ(h.row_types(), (std::vector<std::string>{"window_started", "window_completed"}));
}

TEST(Windows, DailyPauseResetOnANewDayOutsideTheWindow) {
  struct Case {
    const char* what;
    const char* next;  // the time of the next timed work after 2025-03-01 12:00 UTC
    bool cleared;
  };
  const Case cases[] = {
      {"the same day", "2025-03-01T13:00:00Z", false},
      {"a new day outside the window", "2025-03-02T12:00:00Z", true},
      {"a new day inside the window", "2025-03-02T02:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // Last night already had its window: only the daily reset can clear the pause.
    h.write("night_state.json", R"({"last_night_started":"2025-03-01"})");
    auto cfg = LoopRig::default_config();
    cfg.paused_today = true;
    LoopRig rig(h, cfg);
    rig.start();
    h.clock->set_now(utc(c.next));
    rig.pass();
    EXPECT_EQ(rig.loop->config().paused_today, !c.cleared);
    if (c.cleared) {
      ASSERT_TRUE(h.read("config.json"));
      EXPECT_EQ(nlohmann::json::parse(*h.read("config.json"))["paused_today"], false);
    } else {
      EXPECT_FALSE(exists(h, "config.json"));
    }
  }
}

TEST(Windows, ClosingAWindowEndsTheDaysPause) {
  Harness h;
  h.clock->set_now(utc("2025-03-01T20:59:00Z"));
  auto cfg = LoopRig::default_config();
  cfg.paused_today = true;
  LoopRig rig(h, cfg);
  rig.start();
  run_until(rig, utc("2025-03-01T21:00:00Z"));
  ASSERT_TRUE(rig.loop->window().open);
  EXPECT_TRUE(rig.loop->config().paused_today);
  run_until(rig, utc("2025-03-02T06:00:00Z"));
  EXPECT_FALSE(rig.loop->window().open);
  EXPECT_FALSE(rig.loop->config().paused_today);
  EXPECT_EQ(nlohmann::json::parse(*h.read("config.json"))["paused_today"], false);
}

TEST(Windows, GraceFileIsWrittenOncePerChange) {
  Harness h;
  h.clock->set_now(utc("2025-03-01T22:00:00Z"));
  LoopRig rig(h, LoopRig::default_config(), watched());
  rig.start();
  run_until(rig, utc("2025-03-01T22:00:00.100Z"));
  ASSERT_TRUE(rig.loop->state().is<sm::State::Grace>());
  rig.sleep_and_pass();
  const auto first = h.read("grace_state.json");
  ASSERT_TRUE(first);
  const auto file = nlohmann::json::parse(*first);
  EXPECT_EQ(file["window_date"], "2025-03-01");
  EXPECT_EQ(file["state"]["Grace"]["watched_app"], watched());

  // Unchanged: later passes leave the file alone.
  h.write("grace_state.json", "untouched");
  for (int i = 0; i < 5; ++i) rig.sleep_and_pass();
  EXPECT_EQ(h.read("grace_state.json"), "untouched");

  // Switching away pauses the countdown: the changed state is written once.
  rig.events.send(activated("com.example.browser"));
  rig.sleep_and_pass();
  const auto paused = h.read("grace_state.json");
  ASSERT_TRUE(paused);
  EXPECT_EQ(nlohmann::json::parse(*paused)["state"]["Grace"]["paused_reason"], "ForegroundAway");
  h.write("grace_state.json", "untouched");
  rig.sleep_and_pass();
  EXPECT_EQ(h.read("grace_state.json"), "untouched");

  // Away for 120 s the countdown resolves and the file goes.
  run_until(rig, utc("2025-03-01T22:02:01Z"), std::chrono::milliseconds(500));
  ASSERT_TRUE(rig.loop->state().is<sm::State::Monitoring>());
  rig.sleep_and_pass();
  EXPECT_FALSE(exists(h, "grace_state.json"));
}

TEST(Windows, GraceFileOutsideAWindowBelongsToTheNightOfNow) {
  Harness h;
  // 02:00 on 2 March belongs to the night of 1 March, whose window already ran.
  h.write("night_state.json", R"({"last_night_started":"2025-03-01"})");
  // A temporary file of that name in the way does not stop the write.
  std::filesystem::create_directories(h.file("grace_state.json.tmp"));
  h.clock->set_now(utc("2025-03-02T02:00:00Z"));
  LoopRig rig(h);
  rig.start();
  sm::State::Grace g;
  g.started_at = h.clock->now_utc();
  g.watched_app = watched();
  rig.loop->machine().set_state(g);
  rig.pass();
  ASSERT_FALSE(rig.loop->window().open);
  const auto text = h.read("grace_state.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(nlohmann::json::parse(*text)["window_date"], "2025-03-01");
}

// A downtime window during which the application in front could not be observed is never
// counted clean: the mark comes at the open or when observation is lost, stays when it comes
// back, and survives a restart (also one after which the foreground can be observed again).
TEST(Windows, AWindowNobodyCouldWatchEndsUnverified) {
  constexpr std::string_view kReason = "the Wayland compositor offers no foreground source";
  struct Case {
    const char* what;
    std::optional<const char*> lost_at;  // none: observable all along
    std::optional<const char*> back_at;
    std::optional<const char*> restart_at;
    bool unverified;
  };
  const Case cases[] = {
      {"observable all along", std::nullopt, std::nullopt, std::nullopt, false},
      {"observable all along, with a restart", std::nullopt, std::nullopt, "2025-03-02T01:00:00Z",
       false},
      {"lost before the open", "2025-03-01T20:00:00Z", std::nullopt, std::nullopt, true},
      {"lost in the window, then back", "2025-03-01T23:00:00Z", "2025-03-01T23:30:00Z",
       std::nullopt, true},
      {"lost, back, then a restart", "2025-03-01T23:00:00Z", "2025-03-01T23:30:00Z",
       "2025-03-02T01:00:00Z", true},
      {"lost before the open, a restart while still lost", "2025-03-01T20:00:00Z", std::nullopt,
       "2025-03-02T01:00:00Z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    platform::ForegroundWatch watch = h.fakes.handle.foreground_watch;
    h.clock->set_now(utc("2025-03-01T20:59:00Z"));
    auto rig = std::make_unique<LoopRig>(h);
    rig->start();
    const auto advance = [&](const char* at) { run_until(*rig, utc(at), std::chrono::seconds(30)); };
    // The steps in the order of their times: loss, return, restart.
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    if (c.lost_at) steps.emplace_back(*c.lost_at, [&] { watch.set_unobservable(std::string(kReason)); });
    if (c.back_at) steps.emplace_back(*c.back_at, [&] { watch.set_observable(); });
    if (c.restart_at)
      steps.emplace_back(*c.restart_at, [&] {
        rig.reset();
        // The previous run ends here; a new one starts a second later.
        h.clock->advance(std::chrono::seconds(1));
        rig = std::make_unique<LoopRig>(h);
        rig->start();
      });
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, act] : steps) {
      advance(at.c_str());
      act();
    }
    advance("2025-03-02T06:00:00Z");

    const auto rows = h.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().type, "window_completed");
    EXPECT_EQ(rows.back().payload["unverified"], c.unverified);
    EXPECT_FALSE(exists(h, "open_window.json"));
    // One line naming the reason, also when a restart found the window already marked.
    std::size_t marked_lines = 0;
    for (const auto& line : h.diagnostics->lines()) {
      if (line.starts_with(kUnobservedWindowLine)) {
        EXPECT_EQ(line, std::string(kUnobservedWindowLine) + std::string(kReason));
        ++marked_lines;
      }
    }
    EXPECT_EQ(marked_lines, c.unverified ? 1u : 0u);
  }
}

}  // namespace
}  // namespace lumenwick::driver
