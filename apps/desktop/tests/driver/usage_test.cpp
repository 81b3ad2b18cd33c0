#include "lumenwick/driver/usage_sampler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "lumenwick/event_log/event_log.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using event_log::UsageRow;
using SE = platform::SystemEvent;
using test::Harness;
using test::LoopRig;

constexpr std::string_view kEditor = "com.microsoft.VSCode";
constexpr std::string_view kMeeting = "us.zoom.xos";  // counts as in use without input

// 2025-03-01 at hh:mm:ss UTC (outside the default window).
time::Instant at(int hh, int mm, int ss) {
  return time::from_unix_seconds(1740787200 + hh * 3600 + mm * 60 + ss);
}

SE app_activated(std::string_view id, std::optional<std::string> name = std::nullopt) {
  return SE::AppActivated{platform::ForegroundApp{std::string(id), std::move(name)}};
}

UsageRow row(time::Instant hour, std::string_view app, std::uint32_t seconds,
             std::string_view zone = "UTC", bool synced = false) {
  return UsageRow{hour, std::string(app), std::string(zone), seconds, synced};
}

// A driver loop started at a chosen instant, with an idle probe the test sets.
struct UsageRig {
  Harness h;
  std::shared_ptr<std::optional<double>> idle = std::make_shared<std::optional<double>>();
  std::optional<LoopRig> rig;

  explicit UsageRig(time::Instant start, config::Config config = LoopRig::default_config()) {
    h.clock->set_now(start);
    rig.emplace(h, std::move(config), std::nullopt,
                platform::IdleProbe([idle = idle] { return *idle; }));
    rig->start();
  }

  // One pass with these events in front of it (each reaches the state machine: one per pass).
  void pass(std::vector<SE> events = {}) {
    if (events.empty()) {
      rig->pass();
      return;
    }
    for (auto& e : events) {
      rig->events.send(std::move(e));
      rig->pass();
    }
  }
  // Time moves on, then one pass.
  void after(std::chrono::seconds d, std::vector<SE> events = {}) {
    h.clock->advance(d);
    pass(std::move(events));
  }

  // A second connection, as the reports use.
  event_log::EventLog log() const { return event_log::EventLog::open(h.file("events.db")).value(); }
  std::vector<UsageRow> rows() const {
    return log().usage_between(time::from_unix_seconds(0), at(23, 0, 0)).value();
  }
  void sql(std::string_view statement) const { ASSERT_TRUE(log().connection().execute(statement)); }
};

TEST(UsageSampling, ASampleAcrossTheHourIsSplitAtTheHour) {
  UsageRig u(at(9, 59, 50));
  u.pass({app_activated(kEditor)});

  u.after(29s);  // fewer than 30 s since the start: no sample
  EXPECT_TRUE(u.rows().empty());

  u.after(1s);  // 10:00:20
  EXPECT_EQ(u.rows(),
            (std::vector<UsageRow>{row(at(9, 0, 0), kEditor, 10), row(at(10, 0, 0), kEditor, 20)}));

  // The next sample adds to the row, takes the current zone and makes it due for upload again.
  u.sql(
      "UPDATE app_usage_hourly SET synced = 1, local_tz = 'Europe/Berlin' "
      "WHERE hour_start_utc = '2025-03-01T10:00:00Z'");
  u.after(30s);
  EXPECT_EQ(u.rows(),
            (std::vector<UsageRow>{row(at(9, 0, 0), kEditor, 10), row(at(10, 0, 0), kEditor, 50)}));
  EXPECT_TRUE(u.h.diagnostics->lines().empty());
}

TEST(UsageSampling, ASampleCreditsAtMostTheLastMinute) {
  UsageRig u(at(10, 0, 0));
  u.pass({app_activated(kEditor)});
  u.after(5min);  // the loop was held up
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 60)});
  // The sample ended now: the next one credits the 30 s since.
  u.after(30s);
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 90)});
}

TEST(UsageSampling, ARowNeverHoldsMoreThanAnHour) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  for (const Case c : {Case{3590, 3600}, Case{3600, 3600}, Case{3000, 3030}}) {
    SCOPED_TRACE(c.before);
    UsageRig u(at(10, 30, 0));
    u.sql(fmt::format(
        "INSERT INTO app_usage_hourly VALUES ('2025-03-01T10:00:00Z', '{}', 'UTC', {}, 1)", kEditor,
        c.before));
    u.pass({app_activated(kEditor)});
    u.after(30s);
    EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, c.after)});
  }
}

// A sample that finds the condition credits nothing and still counts as a sample: once the
// condition is gone, the next sample credits only the time since it.
TEST(UsageSampling, NothingIsCreditedWhileLockedAsleepExcludedOrIdle) {
  struct Case {
    std::string name;
    std::vector<SE> begin;  // before the first sample
    std::vector<SE> end;    // before the second
    std::optional<double> idle_during;
  };
  const std::vector<Case> cases = {
      {"screen locked", {app_activated(kEditor), SE::ScreenDidLock{}}, {SE::ScreenDidUnlock{}}, {}},
      {"asleep", {app_activated(kEditor), SE::WillSleep{}}, {SE::DidWake{}}, {}},
      {"login window in front", {app_activated("com.apple.loginwindow")}, {app_activated(kEditor)}, {}},
      {"screen saver in front",
       {app_activated("com.apple.ScreenSaver.Engine")},
       {app_activated(kEditor)},
       {}},
      {"no application in front", {}, {app_activated(kEditor)}, {}},
      {"idle at the threshold", {app_activated(kEditor)}, {}, 180.0},
      {"idle past the threshold", {app_activated(kEditor)}, {}, 4000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageRig u(at(10, 0, 0));
    u.pass(c.begin);
    *u.idle = c.idle_during;
    u.after(45s);
    EXPECT_TRUE(u.rows().empty());

    *u.idle = std::nullopt;
    u.after(30s, c.end);
    EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 30)});
  }
}

TEST(UsageSampling, TheIdleRule) {
  struct Case {
    std::string name;
    std::string_view app;
    std::optional<double> idle;
    std::uint32_t threshold;
    bool credited;
  };
  const std::vector<Case> cases = {
      {"idle time unknown", kEditor, std::nullopt, 180, true},
      {"just below the threshold", kEditor, 179.9, 180, true},
      {"at the threshold", kEditor, 180.0, 180, false},
      {"the user's own threshold", kEditor, 150.0, 120, false},
      {"a meeting counts without input", kMeeting, 4000.0, 180, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = LoopRig::default_config();
    config.idle_threshold_secs = c.threshold;
    UsageRig u(at(10, 0, 0), config);
    u.pass({app_activated(c.app)});
    *u.idle = c.idle;
    u.after(30s);
    EXPECT_EQ(u.rows(), c.credited ? std::vector<UsageRow>{row(at(10, 0, 0), c.app, 30)}
                                   : std::vector<UsageRow>{});
  }
}

TEST(UsageSampling, TrackingOffChangesNoRowButNamesAreRecorded) {
  auto config = LoopRig::default_config();
  config.usage_tracking_enabled = false;
  UsageRig u(at(10, 0, 0), config);
  u.sql(fmt::format(
      "INSERT INTO app_usage_hourly VALUES ('2025-03-01T10:00:00Z', '{}', 'UTC', 100, 1)",
      kEditor));
  u.pass({app_activated(kEditor, "Visual Studio Code")});
  for (int i = 0; i < 10; ++i) u.after(30s);
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 100, "UTC", true)});
  EXPECT_EQ(u.log().all_app_names().value(),
            (std::map<std::string, std::string>{{std::string(kEditor), "Visual Studio Code"}}));

  // The last sample time stood still while tracking was off: turned on again, the first pass
  // samples at once and credits the last minute.
  u.rig->loop->config().usage_tracking_enabled = true;
  u.pass();
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 160)});
}

// A trigger that refuses the rows of one hour stands in for a failing database.
std::string refuse_hour(std::string_view hour) {
  return fmt::format(
      "CREATE TRIGGER refuse_hour BEFORE INSERT ON app_usage_hourly "
      "WHEN NEW.hour_start_utc = '{}' BEGIN SELECT RAISE(ABORT, 'usage rows are frozen'); END",
      hour);
}

TEST(UsageSampling, AFailedFirstBucketKeepsTheWholeSampleOpen) {
  UsageRig u(at(9, 59, 50));
  u.sql(refuse_hour("2025-03-01T09:00:00Z"));
  u.pass({app_activated(kEditor)});

  u.after(30s);  // 10:00:20: the 09:00 part fails, the 10:00 part is still written
  EXPECT_EQ(u.h.diagnostics->lines(),
            std::vector<std::string>{"usage: failed to record bucket: usage rows are frozen"});
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 20)});

  // The last sample time stayed at 09:59:50: the next sample offers the last minute again.
  u.after(30s);
  EXPECT_EQ(u.h.diagnostics->lines().size(), 2u);
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(10, 0, 0), kEditor, 70)});
}

TEST(UsageSampling, ALaterFailedBucketKeepsOnlyItsOwnTimeOpen) {
  UsageRig u(at(9, 59, 50));
  u.sql(refuse_hour("2025-03-01T10:00:00Z"));
  u.pass({app_activated(kEditor)});

  u.after(30s);  // 10:00:20: the 09:00 part is written, the 10:00 part fails
  EXPECT_EQ(u.h.diagnostics->lines(),
            std::vector<std::string>{"usage: failed to record bucket: usage rows are frozen"});
  EXPECT_EQ(u.rows(), std::vector<UsageRow>{row(at(9, 0, 0), kEditor, 10)});

  // The last sample time moved to 10:00:00, the end of the written part: 30 s later (10:00:30)
  // a sample is due, and it fails again.
  u.after(10s);
  EXPECT_EQ(u.h.diagnostics->lines().size(), 2u);

  // Once the database takes rows again, the open time is credited (at most a minute of it).
  u.sql("DROP TRIGGER refuse_hour");
  u.after(30s);
  EXPECT_EQ(u.rows(),
            (std::vector<UsageRow>{row(at(9, 0, 0), kEditor, 10), row(at(10, 0, 0), kEditor, 60)}));
}

}  // namespace
}  // namespace lumenwick::driver
