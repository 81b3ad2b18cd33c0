// What a pass costs when nothing changed: it opens no file, reads no zone link, counts no rows
// and sends nothing out of the driver thread; and what changed elsewhere is still seen at once.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/util/file.h"
#include "service_rig.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::LoopRig;
using test::run_until;
using test::utc;

// The driver's status goes out through the shell as the application wires it: repeats stay
// behind, and the recording shell behind it sees what would reach the main loop.
void changes_only(Harness& h) {
  h.fakes.handle.shell = std::make_shared<ChangesOnlyShellPort>(h.shell);
}

// The system's zone from a link of the test's own, as the real source reads it.
struct SystemZone {
  std::filesystem::path link;
  std::shared_ptr<time::SystemTimeZoneSource> source;

  SystemZone(Harness& h, std::string_view zone) : link(h.tmp.path() / "etc" / "localtime") {
    std::filesystem::create_directories(link.parent_path());
    relink(zone);
    source = std::make_shared<time::SystemTimeZoneSource>(link);
    h.fakes.handle.zones = source;
  }
  // As the system relinks it: a new link renamed over the old one.
  void relink(std::string_view zone) const {
    const auto tmp = link.parent_path() / ".localtime.new";
    std::filesystem::create_symlink("/usr/share/zoneinfo/" + std::string(zone), tmp);
    std::filesystem::rename(tmp, link);
  }
};

// What left the driver thread or touched the disk so far.
struct Traffic {
  std::uint64_t files_opened;
  std::uint64_t zone_reads;
  std::size_t status_events;
  std::size_t titles;
  std::uint64_t recounts;
  std::uint64_t streaks;

  static Traffic of(const Harness& h, const SystemZone& zone, const DriverLoop& loop) {
    return Traffic{util::files_opened(),
                   zone.source->link_reads(),
                   h.shell->payloads_of("status-changed").size(),
                   h.shell->titles().size(),
                   loop.event_recounts(),
                   loop.streak_computations()};
  }
  friend bool operator==(const Traffic&, const Traffic&) = default;
};

void PrintTo(const Traffic& t, std::ostream* os) {
  *os << "{opened " << t.files_opened << ", zone reads " << t.zone_reads << ", status events "
      << t.status_events << ", titles " << t.titles << ", recounts " << t.recounts << ", streaks "
      << t.streaks << "}";
}

// Paired, outside a window, between two heartbeats and before the first upload is due: nothing
// changes, so nothing is read, counted or sent.
TEST(AtRest, APassThatChangesNothingOpensNoFileAndSendsNothing) {
  test::ServiceRig s;
  Harness& h = s.h;
  SystemZone zone(h, "Europe/Berlin");
  changes_only(h);
  LoopRig rig(h);
  rig.start();
  // The first passes make the device report and the first profile round.
  run_until(rig, h.clock->now_utc() + 1s, 50ms);
  ASSERT_FALSE(h.shell->payloads_of("status-changed").empty());
  ASSERT_TRUE(h.shell->last_title());

  const Traffic before = Traffic::of(h, zone, *rig.loop);
  run_until(rig, h.clock->now_utc() + 25s, 50ms);  // 500 passes, about 250 timed works
  EXPECT_EQ(Traffic::of(h, zone, *rig.loop), before);
}

// During a running countdown the status and the title change every second (the seconds left,
// the blinking glyph) and go out once per change, not at every publication (twenty a second).
TEST(AtRest, ARunningCountdownSendsEachSecondOnce) {
  Harness h;
  h.clock->set_now(utc("2025-03-01T22:00:00Z"));
  changes_only(h);
  LoopRig rig(h, LoopRig::default_config(), test::watched());
  rig.start();
  run_until(rig, utc("2025-03-01T22:00:00.100Z"));
  ASSERT_TRUE(rig.loop->state().is<state_machine::State::Grace>());

  const auto events_before = h.shell->payloads_of("status-changed").size();
  const auto titles_before = h.shell->titles().size();
  run_until(rig, utc("2025-03-01T22:00:05.100Z"), 50ms);  // 100 passes over five seconds
  ASSERT_TRUE(rig.loop->state().is<state_machine::State::Grace>());

  const auto events = h.shell->payloads_of("status-changed");
  const auto titles = h.shell->titles();
  EXPECT_EQ(events.size() - events_before, 5u);
  // The glyph turns at each whole second, the seconds left a second after the countdown began:
  // up to two changes a second.
  EXPECT_GE(titles.size() - titles_before, 5u);
  EXPECT_LE(titles.size() - titles_before, 10u);
  // Each one differs from the one before, and the last shows what the clock says now.
  for (std::size_t i = events_before + 1; i < events.size(); ++i) {
    EXPECT_NE(events[i], events[i - 1]);
  }
  for (std::size_t i = titles_before + 1; i < titles.size(); ++i) {
    EXPECT_NE(titles[i].title, titles[i - 1].title);
  }
  EXPECT_EQ(events.back()["grace_remaining_seconds"], 295);
  EXPECT_EQ(h.shell->last_title(), "\u26AB 04:55");  // 22:00:05 is an odd second
}

// A title that did not reach the icon (not there yet) is set again at the next publication.
TEST(AtRest, ATitleThatWasNotSetIsSetAgain) {
  Harness h;
  h.shell->set_tray_present(false);
  changes_only(h);
  LoopRig rig(h);
  rig.start();
  run_until(rig, h.clock->now_utc() + 1s, 50ms);
  EXPECT_FALSE(h.shell->last_title());
  h.shell->set_tray_present(true);
  rig.sleep_and_pass();
  rig.sleep_and_pass();
  rig.sleep_and_pass();
  EXPECT_EQ(h.shell->last_title(), "0");
}

TEST(ChangesOnlyShellPort, DropsOnlyRepeatsOfTheStatusAndTheTitle) {
  Harness h;
  ChangesOnlyShellPort port(h.shell);
  const nlohmann::ordered_json a = {{"state", "idle"}, {"streak", 1}};
  const nlohmann::ordered_json b = {{"state", "idle"}, {"streak", 2}};
  for (const auto& p : {a, a, b, b, a}) ASSERT_TRUE(port.emit("status-changed", p));
  // Other events are no state: every one goes through.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(port.emit("settings-sync-changed", a));
  EXPECT_EQ(h.shell->payloads_of("status-changed"), (std::vector<nlohmann::ordered_json>{a, b, a}));
  EXPECT_EQ(h.shell->payloads_of("settings-sync-changed").size(), 3u);

  // What did not get through is sent again.
  h.shell->fail_emits(true);
  EXPECT_FALSE(port.emit("status-changed", b));
  h.shell->fail_emits(false);
  ASSERT_TRUE(port.emit("status-changed", b));
  EXPECT_EQ(h.shell->payloads_of("status-changed").size(), 5u);

  for (const auto* t : {"1", "1", "2", "2", "", ""})
    EXPECT_EQ(port.set_tray_title("main-tray", t), true);
  std::vector<std::string> titles;
  for (const auto& t : h.shell->titles()) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"1", "2", ""}));
}

// The driver's own publications go through the same rule, and a status or title that went out
// another way in between (another status, the icon cleared) is not taken for a repeat.
TEST(ChangesOnlyShellPort, PublicationsFollowTheSameRuleAsTheRest) {
  Harness h;
  ChangesOnlyShellPort port(h.shell);
  StatusPayload a;
  a.streak = 3;
  StatusPayload b = a;
  b.state = "monitoring";
  const auto sent = [&] { return h.shell->payloads_of("status-changed"); };
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& t : h.shell->titles()) out.push_back(t.title);
    return out;
  };

  port.publish(a, kTrayId, "3");
  port.publish(a, kTrayId, "3");
  ASSERT_EQ(sent(), (std::vector<nlohmann::ordered_json>{a.to_json()}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"3"}));

  // Another payload and an empty title set through the port in between.
  ASSERT_TRUE(port.emit("status-changed", b.to_json()));
  EXPECT_EQ(port.set_tray_title(kTrayId, ""), true);
  port.publish(a, kTrayId, "3");
  EXPECT_EQ(sent(), (std::vector<nlohmann::ordered_json>{a.to_json(), b.to_json(), a.to_json()}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"3", "", "3"}));

  // The same payload as the last one that went out the other way is a repeat too.
  ASSERT_TRUE(port.emit("status-changed", b.to_json()));
  port.publish(b, kTrayId, "3");
  EXPECT_EQ(sent().size(), 4u);

  // A publication the shell refused goes out again at the next one; so does a title the icon
  // did not take.
  h.shell->fail_emits(true);
  port.publish(a, kTrayId, "3");
  h.shell->fail_emits(false);
  h.shell->set_tray_present(false);
  port.publish(a, kTrayId, "4");
  h.shell->set_tray_present(true);
  port.publish(a, kTrayId, "4");
  port.publish(a, kTrayId, "4");
  // The refused emit is in the record too, then the one that went through.
  EXPECT_EQ(sent(),
            (std::vector<nlohmann::ordered_json>{a.to_json(), b.to_json(), a.to_json(), b.to_json(),
                                                 a.to_json(), a.to_json()}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"3", "", "3", "4"}));
}

// Changes made elsewhere reach the driver at the pass where a fresh read would have seen them.
TEST(AtRest, ChangesMadeElsewhereAreSeenAtTheNextPass) {
  // Rows appended by another connection: the next publication counts them and works the
  // streak out again.
  {
    SCOPED_TRACE("rows from another connection");
    Harness h;
    SystemZone zone(h, "UTC");
    LoopRig rig(h);
    rig.start();
    run_until(rig, h.clock->now_utc() + 1s, 50ms);
    const auto streaks = rig.loop->streak_computations();
    auto other = event_log::EventLog::open(h.file("events.db")).value();
    ASSERT_TRUE(
        other.append_event("agent_started", h.clock->now_utc(), "UTC", nlohmann::json::object()));
    h.clock->advance(100ms);
    rig.pass();
    EXPECT_EQ(rig.loop->streak_computations(), streaks + 1);
    // Then at rest again.
    run_until(rig, h.clock->now_utc() + 2s, 50ms);
    EXPECT_EQ(rig.loop->streak_computations(), streaks + 1);
  }
  // Rows the driver appends itself are counted too.
  {
    SCOPED_TRACE("a row of the driver's own");
    Harness h;
    LoopRig rig(h);
    rig.start();
    run_until(rig, h.clock->now_utc() + 1s, 50ms);
    const auto streaks = rig.loop->streak_computations();
    rig.events.send(platform::SystemEvent::AgentStarted{});
    h.clock->advance(100ms);
    rig.pass();
    EXPECT_EQ(h.row_types(), std::vector<std::string>{"agent_started"});
    EXPECT_EQ(rig.loop->streak_computations(), streaks + 1);
  }
  // The system relinks its zone: the next zone check sees the new one, as before.
  {
    SCOPED_TRACE("the zone relinked by the system");
    Harness h;
    SystemZone zone(h, "Europe/Berlin");
    LoopRig rig(h);
    rig.start();
    run_until(rig, h.clock->now_utc() + 30s, 100ms);
    zone.relink("America/New_York");
    run_until(rig, h.clock->now_utc() + 30s, 100ms);  // the check a minute after start
    EXPECT_EQ(rig.loop->zone().name(), "America/New_York");
    const auto rows = h.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "tz_changed");
  }
  // The session record removed by another process: the cut-off reminders, which run only with
  // a session record, stop at the next pass.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "the session record removed elsewhere" : "the session record kept");
    Harness h;
    h.clock->set_now(utc("2025-03-01T20:40:00Z"));  // 20 minutes before the window
    h.store_credentials("https://device.invalid", "https://session.invalid",
                        /*with_device=*/false);
    LoopRig rig(h);
    rig.start();
    run_until(rig, utc("2025-03-01T20:43:59Z"), 100ms);
    ASSERT_TRUE(h.fakes.notifier->shown().empty());
    if (removed) {
      const auto path = credentials::credentials_path(h.data_dir);
      ASSERT_TRUE(util::write_file_atomic(path, "{}", std::filesystem::perms(0600)));
    }
    run_until(rig, utc("2025-03-01T20:44:00Z"), 100ms);  // the first reminder is due
    EXPECT_EQ(h.fakes.notifier->shown().size(), removed ? 0u : 1u);
  }
}

}  // namespace
}  // namespace lumenwick::driver
