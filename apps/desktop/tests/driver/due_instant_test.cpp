// A pass at rest compares the clock with the earliest instant at which anything is due, and does
// nothing else before it. Whatever falls due at that very instant runs at that pass; a notice of
// a change made elsewhere between two passes is taken at the next one; a wall clock set back or
// forward does not leave a step waiting for an instant worked out before the jump.

#include <sys/epoll.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/util/file.h"
#include "service_rig.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::Reply;
using test::Harness;
using test::LoopRig;
using test::utc;

// The fake clock, whose sleep moves it on and tells, as the real one does, whether anything came
// on the descriptors the sleep waits on.
// `per_reading` moves it on at every reading too, as the time a busy machine takes between two
// readings of one pass.
class NoticingClock final : public time::Clock {
 public:
  explicit NoticingClock(std::shared_ptr<lumenwick::testing::FakeClock> time,
                         std::chrono::nanoseconds per_reading = {})
      : time_(std::move(time)), per_reading_(per_reading) {}
  time::Instant now_utc() const override {
    if (per_reading_ > std::chrono::nanoseconds::zero()) time_->advance(per_reading_);
    return time_->now_utc();
  }
  std::chrono::nanoseconds awake() const override { return time_->awake(); }
  std::chrono::nanoseconds since_boot() const override { return time_->since_boot(); }
  void sleep_for(std::chrono::nanoseconds d) override { time_->advance(d); }
  bool sleep_noticing(std::chrono::nanoseconds d, int notices) override {
    time_->advance(d);
    if (notices < 0) return true;
    epoll_event events[8];
    return ::epoll_wait(notices, events, 8, 0) != 0;
  }

 private:
  std::shared_ptr<lumenwick::testing::FakeClock> time_;
  std::chrono::nanoseconds per_reading_;
};

// A driver paired with a service that takes everything, on the system's zone read from a link of
// the test's own (UTC), whose passes sleep on the noticing clock: after the first passes it is
// at rest.
struct Resting {
  test::ServiceRig s;
  Harness& h = s.h;
  std::filesystem::path link = h.tmp.path() / "etc" / "localtime";
  std::unique_ptr<LoopRig> rig;

  // `noticing`: false for a driver whose sleeps cannot tell whether anything came, so that
  // every pass of it runs in full.
  explicit Resting(time::Instant start, bool noticing = true,
                   std::chrono::nanoseconds per_reading = {}) {
    h.clock->set_now(start);
    s.service.on("PATCH", "/v1/devices/me", Reply::empty(204));
    s.service.on("POST", std::string(test::kEventsPath),
                 Reply::json(200, R"({"acked_seq":1000000})"));
    s.service.on("GET", "/v1/me",
                 Reply::json(200, R"({"email":"owl@example.com","handle":"owl",)"
                                  R"("wall_rest_opt_in":true,"streak":{"current_days":7,)"
                                  R"("longest_days":30},"latest_fall":null})"));
    s.service.on("GET", "/v1/me/nights",
                 Reply::json(200, R"({"current_days":7,"longest_days":30,"today":"2025-03-01",)"
                                  R"("first_night":"2025-01-01","nights":[]})"));
    std::filesystem::create_directories(link.parent_path());
    relink("UTC");
    h.fakes.handle.zones = std::make_shared<time::SystemTimeZoneSource>(link);
    if (noticing) h.fakes.handle.clock = std::make_shared<NoticingClock>(h.clock, per_reading);
    h.fakes.handle.shell = std::make_shared<ChangesOnlyShellPort>(h.shell);
    rig = std::make_unique<LoopRig>(h);
    rig->start();
    rig->pass();
  }

  DriverLoop& loop() const { return *rig->loop; }
  time::Instant now() const { return h.clock->now_utc(); }

  // The driver thread's sleep, then its pass.
  void sleep_and_pass() const {
    loop().wait();
    loop().pass();
  }
  // Passes until the clock reads at least `until`.
  void rest_until(time::Instant until) const {
    while (now() < until) sleep_and_pass();
  }
  // Whether the next pass after a sleep is a quiet one.
  bool next_pass_quiet() const {
    const auto quiet = loop().quiet_passes();
    sleep_and_pass();
    return loop().quiet_passes() == quiet + 1;
  }

  // As the system relinks its zone: a new link renamed over the old one.
  void relink(std::string_view zone) const {
    const auto tmp = link.parent_path() / ".localtime.new";
    std::filesystem::remove(tmp);
    std::filesystem::create_symlink("/usr/share/zoneinfo/" + std::string(zone), tmp);
    std::filesystem::rename(tmp, link);
  }
  // The first cut-off reminders shown so far.
  std::size_t reminders() const {
    std::size_t n = 0;
    for (const auto& title : h.fakes.notifier->titles()) n += title == "Cutoff in 15 minutes";
    return n;
  }
};

// The instant of the first pass at which the first cut-off reminder of the default window
// (21:00 UTC) has been shown.
time::Instant first_reminder_at(const Resting& r) {
  while (r.reminders() == 0 && r.now() < utc("2025-03-01T20:50:00Z")) r.sleep_and_pass();
  return r.now();
}

TEST(DueInstant, WhatFallsDueAtAnInstantRunsAtThePassThatReadsIt) {
  // The reminder comes at the same pass as from a driver whose every pass runs in full.
  Resting full(utc("2025-03-01T20:40:00Z"), /*noticing=*/false);
  const time::Instant due = first_reminder_at(full);
  ASSERT_EQ(full.loop().quiet_passes(), 0u);
  ASSERT_LT(due, utc("2025-03-01T20:50:00Z"));
  Resting r(utc("2025-03-01T20:40:00Z"));
  EXPECT_EQ(first_reminder_at(r), due);
  EXPECT_GT(r.loop().quiet_passes(), 4000u);  // at rest nearly all of those four minutes

  // The timed work's turn: every pass whose clock reads 100 ms after the last timed work runs
  // it there and then, quiet or not.
  for (int i = 0; i < 400; ++i) {
    const auto last = r.loop().last_timed_run().value();
    r.sleep_and_pass();
    ASSERT_EQ(*r.loop().last_timed_run(), r.now() - last >= kTimedWorkInterval ? r.now() : last)
        << "pass " << i;
  }
}

// On a busy machine a pass can take longer than the timed work's interval: the work is then due
// again at the very next pass, and the passes at rest go on running it and what it brings.
TEST(DueInstant, APassLongerThanTheTimedWorksIntervalLeavesItDueAtTheNext) {
  Resting r(utc("2025-03-01T20:40:00Z"), /*noticing=*/true, /*per_reading=*/60ms);
  const auto before = r.loop().last_timed_run().value();
  r.sleep_and_pass();
  r.sleep_and_pass();
  EXPECT_GT(r.loop().last_timed_run().value(), before) << "the timed work stopped";
  EXPECT_LT(first_reminder_at(r), utc("2025-03-01T20:44:05Z")) << "the reminder never came";
}

// Another process's change reaches the pass right after the sleep in which it was made.
TEST(DueInstant, AChangeMadeElsewhereBetweenTwoPassesIsTakenAtTheNext) {
  struct Case {
    const char* name;
    void (*change)(const Resting&);
  };
  const Case cases[] = {
      {"a row from another connection",
       [](const Resting& r) {
         auto other = event_log::EventLog::open(r.h.file("events.db")).value();
         ASSERT_TRUE(other.append_event("agent_started", r.now(), "UTC", nlohmann::json::object()));
       }},
      {"the zone relinked", [](const Resting& r) { r.relink("Europe/Berlin"); }},
      {"the credentials file rewritten",
       [](const Resting& r) {
         auto ok = r.s.store().update(r.s.creds_path(), [](credentials::StoredAllCreds& c) {
           c.session->streak_current_days = 9;
         });
         ASSERT_TRUE(ok) << ok.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resting r(test::noon());
    r.rest_until(test::noon() + 5s);
    ASSERT_TRUE(r.next_pass_quiet());
    c.change(r);
    EXPECT_FALSE(r.next_pass_quiet());
    // Then at rest again.
    r.rest_until(r.now() + 1s);
    EXPECT_TRUE(r.next_pass_quiet());
  }
  // What the new row changes shows at the next publication, as without any quiet pass.
  Resting r(test::noon());
  r.rest_until(test::noon() + 5s);
  const auto streaks = r.loop().streak_computations();
  auto other = event_log::EventLog::open(r.h.file("events.db")).value();
  ASSERT_TRUE(other.append_event("agent_started", r.now(), "UTC", nlohmann::json::object()));
  r.sleep_and_pass();
  r.sleep_and_pass();
  EXPECT_EQ(r.loop().streak_computations(), streaks + 1);
}

// The wall clock set back or forward at rest: the pass after the jump is a full one, and what
// falls due after it still runs at its instant.
TEST(DueInstant, AWallClockJumpLeavesNoStepWaiting) {
  {
    SCOPED_TRACE("set back");
    Resting r(utc("2025-03-01T20:43:00Z"));
    r.rest_until(utc("2025-03-01T20:43:30Z"));
    ASSERT_TRUE(r.next_pass_quiet());
    r.h.clock->set_now(utc("2025-03-01T20:30:00Z"));
    EXPECT_FALSE(r.next_pass_quiet());
    EXPECT_EQ(r.loop().last_timed_run(), r.now());
    Resting full(utc("2025-03-01T20:30:00Z"), /*noticing=*/false);
    EXPECT_EQ(first_reminder_at(r), first_reminder_at(full));
  }
  {
    SCOPED_TRACE("set forward past the instant");
    Resting r(utc("2025-03-01T20:30:00Z"));
    r.rest_until(utc("2025-03-01T20:30:30Z"));
    ASSERT_TRUE(r.next_pass_quiet());
    r.h.clock->set_now(utc("2025-03-01T20:44:10Z"));
    EXPECT_FALSE(r.next_pass_quiet());
    EXPECT_EQ(r.reminders(), 1u);
  }
  {
    SCOPED_TRACE("set forward within the timed work's gap");
    Resting r(test::noon());
    r.rest_until(test::noon() + 5s);
    ASSERT_TRUE(r.next_pass_quiet());
    r.h.clock->set_now(r.now() + 30s);
    r.sleep_and_pass();
    EXPECT_EQ(r.loop().last_timed_run(), r.now());
  }
}

}  // namespace
}  // namespace lumenwick::driver
