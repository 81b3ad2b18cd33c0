#include "lumenwick/driver/status.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/driver/config_file.h"

namespace lumenwick::driver {
namespace {

namespace sm = state_machine;
using std::chrono::seconds;

// An even second and the odd one after it (the blinking glyph of a running countdown).
const time::Instant kEven = time::from_unix_seconds(1740830400);
const time::Instant kOdd = kEven + seconds(1);

sm::State running_grace(time::Instant started, std::int64_t before_secs = 0) {
  sm::State::Grace g;
  g.started_at = started;
  g.watched_app = watched_apps::bundled_catalog().apps.front().bundle_id;
  g.elapsed_before_current = sm::SignedDuration{before_secs, 0};
  return g;
}

TEST(Status, JsonHasEveryKeyInOrder) {
  StatusPayload s;
  s.state = "grace";
  s.streak = 3;
  s.grace_remaining_seconds = 239;
  s.grace_total_seconds = 300;
  s.watched_app_in_grace = "Code";
  s.overrides_remaining = 2;
  s.pauses_remaining = 4;
  s.current_window = WindowInfo{"21:00", "06:00"};
  EXPECT_EQ(s.to_json().dump(),
            R"({"state":"grace","streak":3,"grace_remaining_seconds":239,)"
            R"("grace_total_seconds":300,"watched_app_in_grace":"Code","grace_paused":false,)"
            R"("override_remaining_seconds":null,"overridden_app":null,"overrides_remaining":2,)"
            R"("pauses_remaining":4,"current_window":{"start":"21:00","end":"06:00"},)"
            R"("paused_today":false,"last_fall_pardoned":false})");
  EXPECT_EQ(StatusPayload::default_status().to_json().dump(),
            R"({"state":"idle","streak":0,"grace_remaining_seconds":null,)"
            R"("grace_total_seconds":null,"watched_app_in_grace":null,"grace_paused":false,)"
            R"("override_remaining_seconds":null,"overridden_app":null,"overrides_remaining":0,)"
            R"("pauses_remaining":0,"current_window":null,"paused_today":false,)"
            R"("last_fall_pardoned":false})");
}

TEST(Status, InitialStatusTakesTheMonthlyCountersFromTheConfiguration) {
  config::Config c;
  c.overrides_remaining_this_month = 1;
  c.pauses_used_this_month = 3;
  c.paused_today = true;
  const auto s = StatusPayload::initial(c);
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.overrides_remaining, 1);
  EXPECT_EQ(s.pauses_remaining, 1);
  EXPECT_TRUE(s.paused_today);
  c.pauses_used_this_month = 9;
  EXPECT_EQ(StatusPayload::initial(c).pauses_remaining, 0);
}

struct TitleCase {
  std::string name;
  sm::State state;
  bool strict = false;
  bool pardoned = false;
  time::Instant now = kEven;
  std::uint32_t streak = 12;
  // expectations
  std::string state_text;
  std::uint32_t shown_streak = 12;
  std::optional<std::uint32_t> remaining;
  std::optional<std::uint32_t> total;
  bool paused = false;
  std::optional<std::uint32_t> override_left;
  std::string title;
};

TEST(Status, PayloadAndTitleByState) {
  const std::string front_name = watched_apps::bundled_catalog().apps.front().name;
  sm::State::Grace paused_grace = *running_grace(kEven - seconds(10)).get_if<sm::State::Grace>();
  paused_grace.paused = true;
  paused_grace.paused_reason = sm::PauseReason::ScreenLocked;
  paused_grace.paused_at = kEven - seconds(5);
  const std::vector<TitleCase> cases = {
      {"monitoring",
       sm::State::Monitoring{},
       false,
       false,
       kEven,
       12,
       "monitoring",
       12,
       {},
       {},
       false,
       {},
       "12"},
      {"idle zero", sm::State::Idle{}, false, false, kEven, 0, "idle", 0, {}, {}, false, {}, "0"},
      {"resolved",
       sm::State::Resolved{},
       false,
       false,
       kEven,
       5,
       "resolved",
       5,
       {},
       {},
       false,
       {},
       "5"},
      {"grace even second",
       running_grace(kEven - seconds(61)),
       false,
       false,
       kEven,
       12,
       "grace",
       12,
       239,
       300,
       false,
       {},
       "\U0001F534 03:59"},
      {"grace odd second",
       running_grace(kOdd - seconds(61)),
       false,
       false,
       kOdd,
       12,
       "grace",
       12,
       239,
       300,
       false,
       {},
       "\u26AB 03:59"},
      {"grace earlier runs count",
       running_grace(kEven - seconds(1), 240),
       false,
       false,
       kEven,
       12,
       "grace",
       12,
       59,
       300,
       false,
       {},
       "\U0001F534 00:59"},
      {"grace strict",
       running_grace(kEven - seconds(61)),
       true,
       false,
       kEven,
       12,
       "grace",
       12,
       0,
       0,
       false,
       {},
       "\U0001F534 00:00"},
      {"grace past its end",
       running_grace(kEven - seconds(400)),
       false,
       false,
       kEven,
       12,
       "grace",
       12,
       0,
       300,
       false,
       {},
       "\U0001F534 00:00"},
      {"grace clock set back",
       running_grace(kEven + seconds(30)),
       false,
       false,
       kEven,
       12,
       "grace",
       12,
       300,
       300,
       false,
       {},
       "\U0001F534 05:00"},
      {"grace paused",
       paused_grace,
       false,
       false,
       kEven,
       12,
       "grace",
       12,
       {},
       {},
       true,
       {},
       "\u23F8 paused"},
      {"override running",
       sm::State::Overridden{"com.x", kEven + seconds(90), true},
       false,
       false,
       kEven,
       12,
       "overridden",
       12,
       {},
       {},
       false,
       90,
       "\U0001F6E1 override"},
      {"override past",
       sm::State::Overridden{"com.x", kEven - seconds(5), false},
       false,
       false,
       kEven,
       12,
       "overridden",
       12,
       {},
       {},
       false,
       0,
       "\U0001F6E1 override"},
      {"violation",
       sm::State::Violation{kEven},
       false,
       false,
       kEven,
       12,
       "violation",
       0,
       {},
       {},
       false,
       {},
       "\u26A0 0"},
      {"violation pardoned",
       sm::State::Violation{kEven},
       false,
       true,
       kEven,
       12,
       "violation",
       12,
       {},
       {},
       false,
       {},
       "12"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    config::Config c;
    c.strict_mode = tc.strict;
    const StatusInputs in{tc.state, c, tc.streak, tc.pardoned, false};
    const auto s = build_status(in, tc.now, time::Zone::utc());
    EXPECT_EQ(s.state, tc.state_text);
    EXPECT_EQ(s.streak, tc.shown_streak);
    EXPECT_EQ(s.grace_remaining_seconds, tc.remaining);
    EXPECT_EQ(s.grace_total_seconds, tc.total);
    EXPECT_EQ(s.grace_paused, tc.paused);
    EXPECT_EQ(s.watched_app_in_grace.has_value(), tc.remaining.has_value());
    if (s.watched_app_in_grace) {
      EXPECT_EQ(*s.watched_app_in_grace, front_name);
    }
    EXPECT_EQ(s.override_remaining_seconds, tc.override_left);
    EXPECT_EQ(s.overridden_app.has_value(), tc.override_left.has_value());
    EXPECT_EQ(s.last_fall_pardoned, tc.pardoned);
    EXPECT_EQ(tray_title(tc.state, s, tc.streak, tc.now), tc.title);
  }
}

TEST(Status, GraceRemainingForFarAwayAndSetBackStarts) {
  const auto at = [](const char* text) { return time::parse_rfc3339(text).value(); };
  const time::Instant kMin = time::Instant::min();
  const time::Instant kMax = time::Instant::max();
  struct Case {
    std::string name;
    time::Instant started_at;
    std::int64_t before_secs;
    time::Instant now;
    std::uint32_t remaining;
  };
  const std::vector<Case> cases = {
      {"a minute in", kEven - seconds(61), 0, kEven, 239},
      {"started in 1700", at("1700-01-01T00:00:00Z"), 0, kEven, 0},
      {"started at the earliest instant", kMin, 0, kEven, 0},
      {"started in 1700 after earlier runs", at("1700-01-01T00:00:00Z"), 100, kEven, 0},
      {"clock set back behind the start", kEven + seconds(30), 0, kEven, 300},
      {"clock set back centuries", at("2200-01-01T00:00:00Z"), 0, at("1700-01-01T00:00:00Z"), 300},
      {"clock set back behind the latest instant", kMax, 0, kEven, 300},
      // A set-back clock takes nothing away from the earlier runs either.
      {"clock set back after earlier runs", kEven + seconds(30), 240, kEven, 60},
      {"earlier runs past the grace", kEven, std::int64_t{1} << 50, kEven, 0},
      {"earlier runs below zero", kEven - seconds(61), -(std::int64_t{1} << 50), kEven, 300},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const sm::State state = running_grace(tc.started_at, tc.before_secs);
    const StatusInputs in{state, config::Config{}, 0, false, false};
    const auto s = build_status(in, tc.now, time::Zone::utc());
    EXPECT_EQ(s.grace_total_seconds, 300u);
    EXPECT_EQ(s.grace_remaining_seconds, tc.remaining);
  }
}

TEST(Status, CurrentWindowFromTheLocalTimeOrAnOpenWindow) {
  config::Config c;  // 21:00 to 06:00
  const auto berlin = time::Zone::find("Europe/Berlin").value();
  // 22:30 UTC is 23:30 in Berlin in March (UTC+1).
  const auto late = time::from_unix_seconds(1740868200);
  const auto noon = test::noon();
  struct Case {
    time::Instant now;
    time::Zone zone;
    bool window_open;
    bool expect;
  };
  const std::vector<Case> cases = {
      {late, berlin, false, true},
      {noon, berlin, false, false},
      {noon, berlin, true, true},
      {time::from_unix_seconds(1740862800) - seconds(1), time::Zone::utc(), false, false},
      {time::from_unix_seconds(1740862800), time::Zone::utc(), false, true},
  };
  for (const auto& tc : cases) {
    const StatusInputs in{sm::State::Idle{}, c, 0, false, tc.window_open};
    const auto s = build_status(in, tc.now, tc.zone);
    ASSERT_EQ(s.current_window.has_value(), tc.expect);
    if (tc.expect) {
      EXPECT_EQ(s.current_window->start, "21:00");
      EXPECT_EQ(s.current_window->end, "06:00");
    }
  }
}

TEST(Status, PublishStoresEmitsAndTitlesAndSurvivesAPoisonedLock) {
  test::Harness h;
  config::Config c;
  c.pauses_used_this_month = 5;
  auto shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state(c));
  const sm::State state = sm::State::Monitoring{};
  const StatusInputs in{state, c, 12, false, false};
  publish_state(*h.shell, shared, in, test::noon(), time::Zone::utc());

  auto stored = shared->with([](SharedState& s) { return s; }).value();
  EXPECT_EQ(stored.status.state, "monitoring");
  EXPECT_EQ(stored.status.pauses_remaining, 0);
  EXPECT_EQ(stored.config, config_to_payload(c));
  ASSERT_EQ(h.shell->payloads_of("status-changed").size(), 1u);
  EXPECT_EQ(h.shell->payloads_of("status-changed")[0], stored.status.to_json());
  EXPECT_EQ(h.shell->last_title(), "12");

  // A poisoned lock: nothing is stored, the event and the title still go out.
  try {
    (void)shared->with([](SharedState&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::exception&) {
  }
  ASSERT_TRUE(shared->poisoned());
  h.shell->fail_emits(true);
  const StatusInputs in2{state, c, 13, false, false};
  publish_state(*h.shell, shared, in2, test::noon(), time::Zone::utc());
  EXPECT_EQ(h.shell->payloads_of("status-changed").size(), 2u);
  EXPECT_EQ(h.shell->last_title(), "13");

  // A missing icon is no failure either.
  h.shell->set_tray_present(false);
  publish_state(*h.shell, shared, in2, test::noon(), time::Zone::utc());
  clear_tray(*h.shell);
  EXPECT_EQ(h.shell->titles().size(), 2u);
}

TEST(Status, SettingsSyncPublicationStoresAndEmitsEveryTime) {
  test::Harness h;
  auto shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state({}));
  settings_sync::SettingsSyncPayload p;
  p.status = settings_sync::SettingsSyncStatus::Offline;
  publish_settings_sync(*h.shell, shared, p);
  publish_settings_sync(*h.shell, shared, p);
  const auto got = h.shell->payloads_of("settings-sync-changed");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"status":"offline","locked_until":null})");
  EXPECT_EQ(shared->with([](SharedState& s) { return s.settings_sync; }).value(), p);
}

}  // namespace
}  // namespace lumenwick::driver
