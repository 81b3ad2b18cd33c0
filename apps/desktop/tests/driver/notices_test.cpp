#include "lumenwick/driver/notices.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/driver/loop.h"
#include "support/fake_service.h"

namespace lumenwick::driver {
namespace {

namespace sm = state_machine;
using lumenwick::testing::RecordingNotifier;
using settings::NotificationPrefs;
using settings::SettingsStore;
using test::Harness;
using test::LoopRig;
using test::utc;
using test::watched;
using Shown = RecordingNotifier::Shown;
using namespace std::chrono_literals;

NotificationPrefs stored_prefs(const Harness& h) {
  return SettingsStore::load(h.file(settings::kSettingsFile)).notifications;
}

void store_prefs(const Harness& h, const NotificationPrefs& prefs) {
  settings::AppSettings s;
  s.notifications = prefs;
  ASSERT_TRUE(SettingsStore::save(h.file(settings::kSettingsFile), s));
}

// A notification and the wall-clock time (UTC, "20:44:00") of the pass that showed it.
struct Seen {
  std::string at;
  std::string title;
  std::string body;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.at << ", " << s.title << ", " << s.body << "}";
}

struct ReminderOptions {
  config::Config config = LoopRig::default_config();
  bool with_session = true;
  std::string zone = "UTC";
};

// A driver loop with a session record (the reminders need one), started at `start`. Its profile
// round, when due, reaches a fake service that answers nothing useful.
struct ReminderRig {
  lumenwick::testing::FakeService service;
  Harness h;
  std::unique_ptr<LoopRig> rig;
  std::vector<Seen> seen;

  explicit ReminderRig(time::Instant start, ReminderOptions options = {}) {
    h.clock->set_now(start);
    h.zones->set(options.zone);
    if (options.with_session) {
      h.store_credentials(service.base_url(), service.base_url(), /*with_device=*/false);
    }
    rig = std::make_unique<LoopRig>(h, std::move(options.config));
    rig->start();
  }

  // Passes `step` apart until the clock reads `until`, noting each new notification.
  void run_until(time::Instant until, std::chrono::seconds step = 1s) {
    while (h.clock->now_utc() < until) {
      h.clock->advance(step);
      rig->pass();
      note();
    }
  }
  // The machine sleeps until `until`, then one pass.
  void sleep_until(time::Instant until) {
    h.clock->sleep_system(until - h.clock->now_utc());
    rig->pass();
    note();
  }
  // A countdown that ran out long ago, and a pass whose tick records the violation.
  void violate(std::string app_id) {
    sm::State::Grace g;
    g.started_at = h.clock->now_utc() - 400s;
    g.watched_app = std::move(app_id);
    rig->loop->machine().set_state(g);
    h.clock->advance(100ms);
    rig->pass();
    note();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.title);
    return out;
  }

 private:
  void note() {
    const auto all = h.fakes.notifier->shown();
    const auto local = time::Zone::utc().to_local(h.clock->now_utc());
    for (auto i = seen.size(); i < all.size(); ++i) {
      seen.push_back(Seen{fmt::format("{:02}:{:02}:{:02}", local.hour.count(), local.minute.count(),
                                      local.second.count()),
                          all[i].title, all[i].body});
    }
  }
};

const Seen kFirst21{"20:44:00", "Cutoff in 15 minutes", "Wrap it up. 21:00 is the line."};
const Seen kLast21{"20:58:00", "Cutoff in 1 minute", "Last commit. We mean it."};

TEST(CutoffReminders, A2100WindowGivesTheFirstOnceFrom2044AndTheLastOnceFrom2058) {
  ReminderRig r(utc("2025-03-01T20:40:00Z"));
  r.run_until(utc("2025-03-01T21:00:30Z"));
  EXPECT_EQ(r.seen, (std::vector<Seen>{kFirst21, kLast21}));
}

TEST(CutoffReminders, ADriverAsleepThroughBothSpansShowsNone) {
  ReminderRig r(utc("2025-03-01T20:40:00Z"));
  r.run_until(utc("2025-03-01T20:43:59Z"));
  r.sleep_until(utc("2025-03-01T20:46:01Z"));
  r.run_until(utc("2025-03-01T20:57:59Z"));
  r.sleep_until(utc("2025-03-01T21:00:01Z"));
  r.run_until(utc("2025-03-01T21:01:00Z"));
  EXPECT_EQ(r.seen, std::vector<Seen>{});
}

TEST(CutoffReminders, ALaterStartTheSameEveningGivesBothAgain) {
  ReminderRig r(utc("2025-03-01T20:40:00Z"));
  r.run_until(utc("2025-03-01T20:59:00Z"));
  r.rig->loop->config().default_window.start = config::TimeOfDay{.hour = 21, .minute = 30};
  r.run_until(utc("2025-03-01T21:30:30Z"));
  EXPECT_EQ(r.seen, (std::vector<Seen>{
                        kFirst21,
                        kLast21,
                        {"21:14:00", "Cutoff in 15 minutes", "Wrap it up. 21:30 is the line."},
                        {"21:28:00", "Cutoff in 1 minute", "Last commit. We mean it."},
                    }));
}

TEST(CutoffReminders, TheStartIsInTheDriversZone) {
  // 21:00 in Berlin is 20:00 UTC in winter.
  ReminderRig r(utc("2025-03-01T19:40:00Z"), {.zone = "Europe/Berlin"});
  r.run_until(utc("2025-03-01T20:00:30Z"));
  EXPECT_EQ(r.seen, (std::vector<Seen>{
                        {"19:44:00", "Cutoff in 15 minutes", "Wrap it up. 21:00 is the line."},
                        {"19:58:00", "Cutoff in 1 minute", "Last commit. We mean it."},
                    }));
}

TEST(CutoffReminders, NoneWithoutASessionRecordOrWhileMonitoringIsSuspended) {
  auto suspended = LoopRig::default_config();
  suspended.watched_apps.pop_back();
  struct Case {
    const char* name;
    config::Config config;
    bool with_session;
  };
  for (const auto& tc : {Case{"no session record", LoopRig::default_config(), false},
                         Case{"monitoring suspended", suspended, true}}) {
    SCOPED_TRACE(tc.name);
    ReminderRig r(utc("2025-03-01T20:43:00Z"),
                  {.config = tc.config, .with_session = tc.with_session});
    r.run_until(utc("2025-03-01T20:59:00Z"), 10s);
    EXPECT_EQ(r.seen, std::vector<Seen>{});
  }
}

TEST(DriverNotices, QuietKeepsEveryNoticeBackAndCutoffOffOnlyTheReminders) {
  struct Case {
    const char* name;
    NotificationPrefs prefs;
    std::vector<std::string> titles;
  };
  NotificationPrefs quiet;
  quiet.quiet = true;
  NotificationPrefs no_cutoff;
  no_cutoff.cutoff = false;
  for (const auto& tc : {
           Case{"defaults", {}, {"Cutoff in 15 minutes", "Cutoff in 1 minute", "Lumenwick"}},
           Case{"quiet", quiet, {}},
           Case{"cutoff off", no_cutoff, {"Lumenwick"}},
       }) {
    SCOPED_TRACE(tc.name);
    ReminderRig r(utc("2025-03-01T20:43:00Z"));
    store_prefs(r.h, tc.prefs);
    r.run_until(utc("2025-03-01T20:59:00Z"), 10s);
    r.violate(watched());
    EXPECT_EQ(r.titles(), tc.titles);
    EXPECT_EQ(stored_prefs(r.h).permission_prompted, !tc.titles.empty());
  }
}

TEST(DriverNotices, TheViolationNamesTheCatalogNameOrTheIdentifierAndTheLocalTime) {
  const auto& catalog = watched_apps::bundled_catalog().apps;
  ASSERT_FALSE(catalog.empty());
  struct Case {
    std::string app_id;
    std::string body;
  };
  // 12:00 UTC is 13:00 in Berlin. Texts go to the notifier as typed, markup and all.
  for (const auto& tc : {
           Case{catalog[0].bundle_id, catalog[0].name + " at 13:00. The wall knows."},
           Case{"org.example.<b>Tool</b> & \"co\"",
                "org.example.<b>Tool</b> & \"co\" at 13:00. The wall knows."},
       }) {
    SCOPED_TRACE(tc.app_id);
    ReminderRig r(test::noon(), {.zone = "Europe/Berlin"});
    r.violate(tc.app_id);
    EXPECT_EQ(r.h.row_types(), std::vector<std::string>{"violation"});
    EXPECT_EQ(r.h.fakes.notifier->shown(), (std::vector<Shown>{{"Lumenwick", tc.body}}));
  }
}

// The pieces of a pass, for the notices the service round calls.
struct ContextRig {
  Harness h;
  config::Config config = LoopRig::default_config();
  sm::StateMachine machine{*h.clock, *h.zones};
  std::optional<event_log::EventLog> log;
  time::Zone zone = time::Zone::utc();
  WindowBook window;
  IntakeState intake;
  TimedRun timed;
  GapBook gaps;
  SettingsSyncBook settings;
  SharedHandle shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state(config));
  Notices notices;

  ContextRig() {
    h.make_data_dir();
    log.emplace(event_log::EventLog::open(h.file("events.db")).value());
  }
  LoopContext ctx() {
    return LoopContext{.app = h.fakes.handle,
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
  void refreshed(const std::optional<credentials::SessionCreds>& before,
                 const sync::MeInfo& profile) {
    auto c = ctx();
    notices.profile_refreshed(before, profile, c);
  }
  std::vector<std::string> titles() const { return h.fakes.notifier->titles(); }
};

sync::MeInfo profile_with_streak(std::uint32_t days) {
  sync::MeInfo me;
  me.streak.current_days = days;
  return me;
}

TEST(Milestones, EachIsAnnouncedOnceSmallestFirstAndTheMarkOnlyRises) {
  struct Case {
    const char* name;
    std::int64_t mark;
    std::vector<std::uint32_t> streaks;  // one profile round each
    std::vector<std::string> titles;
    std::int64_t mark_after;
  };
  for (const auto& tc : {
           Case{"6 then 7 then 7", 0, {6, 7, 7}, {"7 nights kept"}, 7},
           Case{"35 with mark 0", 0, {35}, {"7 nights kept", "30 nights kept"}, 30},
           Case{"fell and climbed again", 30, {2, 8, 31}, {}, 30},
           Case{"30 to 100", 30, {100}, {"100 nights kept"}, 100},
           Case{"below the first", 0, {6}, {}, 0},
       }) {
    SCOPED_TRACE(tc.name);
    ContextRig r;
    NotificationPrefs prefs;
    prefs.last_milestone_notified = tc.mark;
    store_prefs(r.h, prefs);
    for (auto s : tc.streaks) r.refreshed(std::nullopt, profile_with_streak(s));
    EXPECT_EQ(r.titles(), tc.titles);
    const auto after = stored_prefs(r.h);
    EXPECT_EQ(after.last_milestone_notified, tc.mark_after);
    // What the sender saved on the way is kept.
    EXPECT_EQ(after.permission_prompted, !tc.titles.empty());
  }
}

TEST(Milestones, TheirBodiesAndTheMarkRaisedEvenWhenThePreferenceKeepsThemBack) {
  ContextRig r;
  r.refreshed(std::nullopt, profile_with_streak(150));
  EXPECT_EQ(r.h.fakes.notifier->shown(),
            (std::vector<Shown>{{"7 nights kept", "A week of keeping your word."},
                                {"30 nights kept", "A month. Most people quit by night nine."},
                                {"100 nights kept", "One hundred nights. Frame it."}}));

  ContextRig off;
  NotificationPrefs prefs;
  prefs.milestones = false;
  store_prefs(off.h, prefs);
  off.refreshed(std::nullopt, profile_with_streak(7));
  EXPECT_EQ(off.titles(), std::vector<std::string>{});
  EXPECT_EQ(stored_prefs(off.h).last_milestone_notified, 7);
}

TEST(PardonNotice, OnlyWhenTheFallAlreadyKnownIsNowPardoned) {
  struct Case {
    const char* name;
    std::optional<credentials::SessionCreds> before;
    std::optional<sync::LatestFall> fall;
    bool shown;
  };
  const auto stored = [](std::optional<std::string> id, bool pardoned) {
    credentials::SessionCreds s;
    s.last_fall_id = std::move(id);
    s.last_fall_pardoned = pardoned;
    return std::optional<credentials::SessionCreds>(s);
  };
  const auto fall = [](std::string id, bool pardoned) {
    return std::optional<sync::LatestFall>(
        sync::LatestFall{std::move(id), "2025-03-01T22:10:00Z", pardoned});
  };
  for (const auto& tc : {
           Case{"the known fall pardoned", stored("f1", false), fall("f1", true), true},
           Case{"already known as pardoned", stored("f1", true), fall("f1", true), false},
           Case{"another fall", stored("f1", false), fall("f2", true), false},
           Case{"no fall known before", stored(std::nullopt, false), fall("f1", true), false},
           Case{"no record before", std::nullopt, fall("f1", true), false},
           Case{"not pardoned", stored("f1", false), fall("f1", false), false},
           Case{"no fall in the profile", stored("f1", false), std::nullopt, false},
       }) {
    SCOPED_TRACE(tc.name);
    ContextRig r;
    auto profile = profile_with_streak(7);
    profile.latest_fall = tc.fall;
    r.refreshed(tc.before, profile);
    std::vector<std::string> expected;
    if (tc.shown) expected.push_back("Pardoned");
    expected.push_back("7 nights kept");  // the milestones come after the pardon
    EXPECT_EQ(r.titles(), expected);
  }
}

TEST(UnlinkedNotice, IsOfTheAccountKind) {
  for (bool account : {true, false}) {
    SCOPED_TRACE(account);
    ContextRig r;
    NotificationPrefs prefs;
    prefs.account = account;
    store_prefs(r.h, prefs);
    auto c = r.ctx();
    r.notices.unlinked(c);
    std::vector<Shown> expected;
    if (account) {
      expected.push_back(
          {"Device unlinked",
           "This computer was unlinked from your account. Pair again from the app."});
    }
    EXPECT_EQ(r.h.fakes.notifier->shown(), expected);
  }
}

}  // namespace
}  // namespace lumenwick::driver
