#include "lumenwick/driver/service_round.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/account/server_nights.h"
#include "service_rig.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::Reply;
using test::kAccountSettingsPath;
using test::kEventsPath;
using test::kUsagePath;
using test::LoopRig;
using test::run_until;
using test::ServiceRig;
using Outcome = DriverLoop::PassOutcome;

constexpr std::string_view kCatalogPath = "/v1/watched-apps/catalog";
using test::kRefreshPath;
constexpr std::string_view kNightsPath = "/v1/me/nights";

// Acknowledges every row a test writes.
const char* const kAcked = R"({"acked_seq":1000})";
const char* const kProfile =
    R"({"email":"owl@example.com","handle":"owl","wall_rest_opt_in":true,)"
    R"("streak":{"current_days":12,"longest_days":30},)"
    R"("latest_fall":{"id":"fall-1","occurred_at":"2025-02-20T23:00:00Z","pardoned":true}})";
const char* const kNights =
    R"({"current_days":12,"longest_days":30,"today":"2025-03-01","first_night":"2025-01-01",)"
    R"("nights":[{"date":"2025-02-28","status":"clean","streak_at_night":12,"monitored":true}]})";

// ---- the timers ----------------------------------------------------------------------------

TEST(ServiceTimers, CatalogAndProfileOnTheFirstPassUploadAMinuteAfterStart) {
  ServiceRig r;
  r.append_event();
  r.service.on("POST", std::string(kEventsPath), Reply::json(200, kAcked));
  LoopRig rig(r.h);
  rig.start();
  const auto t0 = r.h.clock->now_utc();

  rig.pass();
  EXPECT_EQ(r.count("GET", kCatalogPath), 1u);
  EXPECT_EQ(r.count("GET", "/v1/me"), 1u);
  EXPECT_EQ(r.count("POST", kEventsPath), 0u);

  run_until(rig, t0 + 59s);
  EXPECT_EQ(r.count("POST", kEventsPath), 0u);
  run_until(rig, t0 + 60s);
  EXPECT_EQ(r.count("POST", kEventsPath), 1u);

  // The profile round comes back every 900 s, also after a failed one.
  run_until(rig, t0 + 899s);
  EXPECT_EQ(r.count("GET", "/v1/me"), 1u);
  run_until(rig, t0 + 900s);
  EXPECT_EQ(r.count("GET", "/v1/me"), 2u);

  // A failed catalog fetch waits its 12 hours like a good one.
  run_until(rig, t0 + 43199s);
  EXPECT_EQ(r.count("GET", kCatalogPath), 1u);
  run_until(rig, t0 + 43200s);
  EXPECT_EQ(r.count("GET", kCatalogPath), 2u);
}

TEST(ServiceTimers, FailedUploadsBackOffAndASuccessResetsTheDelay) {
  ServiceRig r;
  r.append_event();
  const char* const refusal = R"({"error":"bad batch"})";
  std::vector<Reply> replies(6, Reply::json(400, refusal));
  replies.push_back(Reply::json(200, kAcked));
  r.service.on("POST", std::string(kEventsPath), replies);
  LoopRig rig(r.h);
  rig.start();
  const auto t0 = r.h.clock->now_utc();

  std::vector<std::int64_t> attempts;  // seconds after start
  while (r.h.clock->now_utc() < t0 + 2880s) {
    r.h.clock->advance(5s);
    const auto before = r.count("POST", kEventsPath);
    ASSERT_EQ(rig.pass(), Outcome::Continue);
    if (r.count("POST", kEventsPath) > before) {
      attempts.push_back(whole_seconds(t0, r.h.clock->now_utc()));
    }
  }
  // 60, 60, then 300, 600 and 900 s, and no longer.
  EXPECT_EQ(attempts, (std::vector<std::int64_t>{60, 120, 180, 480, 1080, 1980, 2880}));
  std::vector<std::string> lines;
  for (int n = 1; n <= 6; ++n) {
    lines.push_back(
        fmt::format("event sync failed ({} consecutive): Server error (HTTP 400): {}", n, refusal));
  }
  EXPECT_EQ(r.lines_starting("event sync"), lines);
  // After the success the next upload is a minute away again.
  EXPECT_EQ(rig.loop->timers().event_sync_failures, 0u);
  EXPECT_EQ(rig.loop->timers().next_event_sync_at, t0 + 2940s);
}

TEST(ServiceTimers, AViolationJustBeforeAGoodUploadBringsTheProfileRoundForward) {
  struct Case {
    const char* name;
    std::chrono::seconds violation;     // after start
    std::chrono::seconds after_upload;  // last_profile_refresh after the upload at 180 s
    std::chrono::seconds next_round;    // after start
  };
  // Uploads at 60 s and 120 s fail, the one at 180 s succeeds; the one at 240 s has nothing left
  // to send and succeeds as well.
  const std::vector<Case> cases = {
      // 180 - 810; the upload at 240 s is still within 120 s of the violation: 240 - 810 + 900.
      {"30 s before the upload: 90 s after it", 150s, -630s, 330s},
      {"120 s before the upload: the usual 900 s", 60s, 0s, 900s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.append_event();
    r.service.on("POST", std::string(kEventsPath),
                 std::vector<Reply>{Reply::json(400, "{}"), Reply::json(400, "{}"),
                                    Reply::json(200, kAcked)});
    auto config = LoopRig::default_config();
    config.strict_mode = true;  // no grace: the next tick of a countdown is the violation
    LoopRig rig(r.h, config);
    rig.start();
    const auto t0 = r.h.clock->now_utc();
    rig.loop->machine().set_state(state_machine::State::Monitoring{});
    rig.open_window(test::ymd(2025, 3, 1));
    rig.pass();

    run_until(rig, t0 + c.violation - 100ms, 30s);
    rig.events.send(test::activated(test::watched()));
    rig.pass();
    r.h.clock->advance(100ms);
    rig.pass();
    ASSERT_TRUE(rig.loop->state().is<state_machine::State::Violation>());
    ASSERT_EQ(rig.loop->timers().last_violation_at, t0 + c.violation);

    run_until(rig, t0 + 180s, 30s);
    ASSERT_EQ(r.count("POST", kEventsPath), 3u);
    EXPECT_EQ(rig.loop->timers().last_profile_refresh, t0 + c.after_upload);
    run_until(rig, t0 + c.next_round - 1s, 30s);
    EXPECT_EQ(r.count("GET", "/v1/me"), 1u);
    run_until(rig, t0 + c.next_round, 30s);
    EXPECT_EQ(r.count("GET", "/v1/me"), 2u);
  }
}

TEST(ServiceTimers, UsageGoesOnlyAfterAGoodEventUploadWhileTrackingIsOn) {
  struct Case {
    const char* name;
    bool tracking;
    Reply events;
    Reply usage;
    std::size_t usage_uploads;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"taken",
       true,
       Reply::json(200, kAcked),
       Reply::json(200, R"({"accepted":1})"),
       1,
       {"usage sync: 1 buckets acknowledged"}},
      {"refused",
       true,
       Reply::json(200, kAcked),
       Reply::json(400, "no"),
       1,
       {"usage sync failed (will retry next tick): Server error (HTTP 400): no"}},
      {"unauthorised: no unlink", true, Reply::json(200, kAcked), Reply::json(401, "{}"), 1, {}},
      {"event upload failed",
       true,
       Reply::json(400, "{}"),
       Reply::json(200, R"({"accepted":1})"),
       0,
       {}},
      {"tracking off",
       false,
       Reply::json(200, kAcked),
       Reply::json(200, R"({"accepted":1})"),
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.append_event();
    {
      auto log = event_log::EventLog::open(r.h.file("events.db")).value();
      ASSERT_TRUE(log.connection().execute(
          "INSERT INTO app_usage_hourly VALUES ('2025-03-01T10:00:00Z', 'com.editor', 'UTC', 60, "
          "0)"));
    }
    r.service.on("POST", std::string(kEventsPath), c.events);
    r.service.on("POST", std::string(kUsagePath), c.usage);
    auto config = LoopRig::default_config();
    config.usage_tracking_enabled = c.tracking;
    LoopRig rig(r.h, config);
    rig.start();
    run_until(rig, r.h.clock->now_utc() + 60s);
    EXPECT_EQ(r.count("POST", kUsagePath), c.usage_uploads);
    EXPECT_EQ(r.lines_starting("usage sync"), c.lines);
    EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
    EXPECT_TRUE(r.creds().has_value());
  }
}

// ---- the device report ---------------------------------------------------------------------

TEST(DeviceReport, OnceARunWhateverTheAnswer) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> line;  // none: nothing written
    bool prefix = false;              // the line begins so
  };
  const std::string failed = "Failed to report device identity: ";
  const std::vector<Case> cases = {
      {"204", Reply::empty(204), std::nullopt},
      {"200 is no success", Reply::empty(200), failed + "Server error (HTTP 200): "},
      {"400 with its text", Reply::json(400, R"({"error":"name"})"),
       failed + R"(Server error (HTTP 400): {"error":"name"})"},
      {"400 whose body breaks off", Reply::truncated(400, R"({"error":"name"})", 4),
       failed + "Server error (HTTP 400): Invalid device name"},
      {"401", Reply::json(401, "{}"), failed + "Authorization failed"},
      {"404", Reply::json(404, "{}"),
       failed + "Server error (HTTP 404): Device not found or revoked"},
      {"503", Reply::text(503, "down"), failed + "Server error (HTTP 503): down"},
      {"no answer", Reply::reset_connection(), failed + "HTTP error: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.service.on("PATCH", "/v1/devices/me", c.reply);
    LoopRig rig(r.h);
    rig.start();
    EXPECT_EQ(rig.pass(), Outcome::Continue);
    EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);
    EXPECT_EQ(rig.sleep_and_pass(), Outcome::Continue);

    const auto sent = r.service.requests_to("PATCH", "/v1/devices/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"device_name":"Test device","app_version":"0.0.0-test"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer device-secret");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    const auto lines = r.lines_starting("Failed to report device identity");
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      if (c.prefix) {
        EXPECT_TRUE(lines[0].starts_with(*c.line)) << lines[0];
      } else {
        EXPECT_EQ(lines[0], *c.line);
      }
    }
    // A refused device token unlinks nothing here.
    EXPECT_TRUE(r.creds().has_value());
  }
}

TEST(DeviceReport, WaitsForADeviceRecord) {
  ServiceRig r(/*with_device=*/false);
  r.service.on("PATCH", "/v1/devices/me", Reply::empty(204));
  LoopRig rig(r.h);
  rig.start();
  rig.pass();
  rig.sleep_and_pass();
  EXPECT_EQ(r.count("PATCH", "/v1/devices/me"), 0u);
  r.h.store_credentials(r.service.base_url(), r.service.base_url());
  rig.sleep_and_pass();
  rig.sleep_and_pass();
  EXPECT_EQ(r.count("PATCH", "/v1/devices/me"), 1u);
}

// ---- unlinking -----------------------------------------------------------------------------

TEST(Unlink, ARefusedEventUploadUnlinksAndEndsTheLoop) {
  ServiceRig r;
  r.append_event();
  r.service.on("POST", std::string(kEventsPath), Reply::json(401, "{}"));
  server_nights::save(r.h.data_dir, server_nights::ServerNightsCache{});
  ASSERT_TRUE(std::filesystem::exists(r.h.file("server_nights.json")));
  // The handle the commands hold.
  auto [commands, unused] = util::channel<DriverCommand>();
  ASSERT_TRUE(fill_slot(
      r.h.driver_slot,
      Driver(std::move(commands), std::make_shared<util::Guarded<SharedState>>(), r.h.data_dir)));
  LoopRig rig(r.h);
  rig.start();
  const auto t0 = r.h.clock->now_utc();
  run_until(rig, t0 + 59s);
  ASSERT_FALSE(r.h.diagnostics->contains(kEventSyncUnlinkedLine));
  r.h.shell->clear();

  r.h.clock->advance(1s);
  EXPECT_EQ(rig.pass(), Outcome::Ended);
  EXPECT_EQ(r.lines_starting("event sync"),
            std::vector<std::string>{std::string(kEventSyncUnlinkedLine)});
  EXPECT_FALSE(std::filesystem::exists(r.h.file("credentials.json")));
  EXPECT_FALSE(std::filesystem::exists(r.h.file("server_nights.json")));
  EXPECT_TRUE(r.h.secrets->items().empty());
  EXPECT_FALSE(r.h.driver_slot->with([](auto& d) { return d.has_value(); }).value());
  EXPECT_EQ(r.h.shell->last_title(), "");
  ASSERT_EQ(r.h.shell->payloads_of("unlinked").size(), 1u);
  EXPECT_TRUE(r.h.shell->payloads_of("unlinked")[0].is_null());

  // The receiver waits in its slot for the driver of a later pairing, still fed by the monitor.
  auto parked = take_slot(r.h.receiver_slot);
  ASSERT_TRUE(parked.has_value());
  rig.events.send(platform::SystemEvent::AgentStarted{});
  EXPECT_TRUE(parked->try_recv().has_value());
}

// ---- the profile round ---------------------------------------------------------------------

TEST(ProfileRound, RefusedSessionsUnlinkOtherFailuresGoOnToTheAccountSettings) {
  struct Case {
    const char* name;
    std::string refresh_token;
    std::vector<Reply> me;
    std::optional<Reply> refresh;  // none: the refresh is never asked
    bool unlinked;
    bool profile_taken;  // the session saved from a profile, the nights fetched
  };
  const auto ok = Reply::json(200, kProfile);
  const auto refused = Reply::json(401, "{}");
  const auto new_token = Reply::json(200, R"({"session_jwt":"jwt-renewed"})");
  const std::vector<Case> cases = {
      {"401 without a refresh token", "", {refused}, std::nullopt, true, false},
      {"401, the refresh refused", "refresh-secret", {refused}, refused, true, false},
      {"401, the repeated fetch refused", "refresh-secret", {refused}, new_token, true, false},
      {"401, then a new token", "refresh-secret", {refused, ok}, new_token, false, true},
      {"401, the refresh fails otherwise",
       "refresh-secret",
       {refused},
       Reply::json(500, "{}"),
       false,
       false},
      {"500", "refresh-secret", {Reply::json(500, "{}")}, std::nullopt, false, false},
      {"200", "refresh-secret", {ok}, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.set_refresh_token(c.refresh_token);
    r.service.on("GET", "/v1/me", c.me);
    if (c.refresh) r.service.on("POST", std::string(kRefreshPath), *c.refresh);
    LoopRig rig(r.h);
    rig.start();

    EXPECT_EQ(rig.pass(), c.unlinked ? Outcome::Ended : Outcome::Continue);
    EXPECT_EQ(r.count("POST", kRefreshPath), c.refresh ? 1u : 0u);
    EXPECT_EQ(r.h.diagnostics->contains(kProfileUnlinkedLine), c.unlinked);
    EXPECT_EQ(r.creds().has_value(), !c.unlinked);
    EXPECT_EQ(r.h.shell->payloads_of("unlinked").size(), c.unlinked ? 1u : 0u);
    if (c.unlinked) {
      EXPECT_EQ(r.count("GET", kAccountSettingsPath), 0u);
      continue;
    }
    // The account settings are fetched in the same pass, the nights only after a profile.
    EXPECT_EQ(r.count("GET", kAccountSettingsPath), 1u);
    EXPECT_EQ(r.count("GET", kNightsPath), c.profile_taken ? 1u : 0u);
    EXPECT_EQ(rig.loop->timers().last_profile_refresh, r.h.clock->now_utc());
    const auto session = r.creds()->session.value();
    EXPECT_EQ(session.handle.has_value(), c.profile_taken);
    if (c.me.size() == 2) {
      // The new token is kept and used from then on; the refresh token stays.
      EXPECT_EQ(session.session_jwt, "jwt-renewed");
      EXPECT_EQ(session.refresh_token, "refresh-secret");
      EXPECT_EQ(r.service.requests_to("GET", kNightsPath).at(0).header("Authorization"),
                "Bearer jwt-renewed");
    }
  }
}

TEST(ProfileRound, TheProfileIsStoredWithTheSession) {
  ServiceRig r;
  r.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  const auto before = r.creds().value();
  LoopRig rig(r.h);
  rig.start();
  r.h.clock->advance(1s);
  rig.pass();

  const auto after = r.creds().value();
  auto expected = *before.session;
  expected.handle = "owl";
  expected.email = "owl@example.com";
  expected.wall_rest_opt_in = true;
  expected.streak_current_days = 12;
  expected.streak_longest_days = 30;
  expected.last_fall_id = "fall-1";
  expected.last_fall_pardoned = true;
  expected.streak_fetched_at = r.h.clock->now_utc();
  EXPECT_EQ(after.session, expected);
  EXPECT_EQ(after.device, before.device);
  EXPECT_EQ(r.service.requests_to("GET", "/v1/me").at(0).header("Authorization"),
            "Bearer jwt-secret");
}

TEST(ProfileRound, TheStatusShowsTheFetchedStreakAndLastFall) {
  ServiceRig r;
  r.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  LoopRig rig(r.h);
  rig.start();
  const auto before = rig.shared->with([](SharedState& s) { return s.status; }).value();
  EXPECT_FALSE(before.last_fall_pardoned);
  r.h.clock->advance(1s);
  rig.pass();

  const auto after = rig.shared->with([](SharedState& s) { return s.status; }).value();
  EXPECT_TRUE(after.last_fall_pardoned);
  EXPECT_EQ(after.streak, 12u);
}

// The pardon and milestone notices of a fetched profile come before the round goes on to the
// nights and the account settings.
TEST(ProfileRound, ItsNoticesAreShownBeforeTheNightsAreAskedFor) {
  ServiceRig r;
  r.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  r.service.on("GET", std::string(kNightsPath), Reply::held(Reply::json(200, kNights)));
  LoopRig rig(r.h);
  rig.start();
  r.h.clock->advance(1s);
  std::thread driver([&] { (void)rig.pass(); });
  const bool asked = [&] {
    for (int i = 0; i < 3000; ++i) {
      if (!r.service.requests_to("GET", kNightsPath).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }();
  const auto shown_then = r.h.fakes.notifier->shown();
  r.service.release_held();
  driver.join();
  ASSERT_TRUE(asked);
  ASSERT_EQ(shown_then.size(), 1u);
  EXPECT_EQ(shown_then[0].title, "7 nights kept");
}

TEST(ProfileRound, NightsAnswers) {
  enum class Cache { New, Gone, Old };
  struct Case {
    const char* name;
    Reply nights;
    Cache cache;
  };
  const std::vector<Case> cases = {
      {"2xx", Reply::json(200, kNights), Cache::New},
      {"404", Reply::json(404, "{}"), Cache::Gone},
      {"401: no unlink", Reply::json(401, "{}"), Cache::Old},
      {"undecodable", Reply::json(200, R"({"current_days":"twelve"})"), Cache::Old},
      {"500", Reply::json(500, "{}"), Cache::Old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.service.on("GET", "/v1/me", Reply::json(200, kProfile));
    r.service.on("GET", std::string(kNightsPath), c.nights);
    const server_nights::ServerNightsCache old{.account = std::string("owl@example.com"),
                                               .fetched_at = test::utc("2025-02-01T00:00:00Z"),
                                               .nights = {}};
    r.h.make_data_dir();
    server_nights::save(r.h.data_dir, old);
    LoopRig rig(r.h);
    rig.start();
    r.h.clock->advance(1s);

    EXPECT_EQ(rig.pass(), Outcome::Continue);
    const auto sent = r.service.requests_to("GET", kNightsPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query_param("days"), "150");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer jwt-secret");
    EXPECT_TRUE(r.creds().has_value());
    EXPECT_EQ(r.count("GET", kAccountSettingsPath), 1u);

    const auto cache = server_nights::load(r.h.data_dir);
    switch (c.cache) {
      case Cache::Gone: EXPECT_FALSE(cache.has_value()); break;
      case Cache::Old: EXPECT_EQ(cache, old); break;
      case Cache::New: {
        ASSERT_TRUE(cache.has_value());
        EXPECT_EQ(cache->account, "owl@example.com");
        EXPECT_EQ(cache->fetched_at, r.h.clock->now_utc());
        EXPECT_EQ(cache->nights, sync::MeNights::from_json_string(kNights).value());
        // The cache stands for the streak of the session the same round stored.
        const auto session = r.creds()->session.value();
        EXPECT_TRUE(server_nights::is_usable(
            *cache,
            server_nights::SessionStreak{session.email, session.streak_fetched_at,
                                         session.streak_current_days},
            r.h.clock->now_utc()));
        break;
      }
    }
  }
}

// ---- a stalled service ---------------------------------------------------------------------

// Every answer's head is held past the client's limit: the first pass makes the device report,
// the catalog, the profile and the account-settings requests, each waiting the limit out.
TEST(StalledService, APassWaitsOutEachRequestAndACommandWaitsForThePass) {
  constexpr auto kLimit = 1000ms;
  ServiceRig r;
  r.service.set_fallback(Reply::held(Reply::json(404, "{}")));
  r.h.fakes.handle.client_options.stage_timeout = kLimit;
  LoopRig rig(r.h);
  rig.start();
  auto commands = rig.commands;

  using Clock = std::chrono::steady_clock;
  std::promise<Clock::time_point> stalled_pass_ended;
  std::shared_future<Clock::time_point> ended = stalled_pass_ended.get_future().share();
  const auto began = Clock::now();
  std::thread driver([&] {
    rig.pass();
    stalled_pass_ended.set_value(Clock::now());
    rig.sleep_and_pass();  // takes the command
  });

  ASSERT_TRUE(r.service.wait_for_requests(1, 5s));
  auto [tx, rx] = reply_channel<PauseResult>();
  const auto sent = Clock::now();
  commands.send(DriverCommand::RequestPauseToday{std::move(tx)});
  const auto reply = rx.recv_for(20s);
  const auto replied = Clock::now();
  driver.join();
  r.service.release_held();

  ASSERT_TRUE(reply.has_value());
  const auto pass = ended.get() - began;
  const auto waited = replied - sent;
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("client limit %lld ms: stalled pass %lld ms, command reply after %lld ms\n",
              ms(kLimit), ms(pass), ms(waited));
  EXPECT_EQ(r.service.request_count(), 4u);
  EXPECT_GE(pass, 4 * kLimit);
  EXPECT_LT(pass, 4 * kLimit + 2s);
  // The reply came only once the stalled pass was over.
  EXPECT_GE(replied, ended.get());
  EXPECT_GE(waited, 3 * kLimit - 200ms);
}

}  // namespace
}  // namespace lumenwick::driver
