#include "lumenwick/account/pairing.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_rig.h"
#include "lumenwick/platform/device_name.h"
#include "lumenwick/platform/opener.h"
#include "support/fixed_device_name.h"
#include "support/recording_opener.h"

namespace lumenwick::pairing {

inline void PrintTo(const PairPollStatus& s, std::ostream* os) {
  *os << "status#" << s.value.index();
}

namespace {

using account_test::Reply;
using account_test::Rig;
using namespace std::chrono_literals;

constexpr const char* kPollToken = "poll-SECRET-7";
constexpr const char* kJwt = "jwt-SECRET-1";
constexpr const char* kRefresh = "refresh-SECRET-2";
constexpr const char* kDeviceToken = "devtok-SECRET-3";

std::string approved_body(std::string_view device_id = R"("dev-42")") {
  return fmt::format(
      R"({{"status":"approved","session_jwt":"{}","refresh_token":"{}","device_token":"{}","device_id":{}}})",
      kJwt, kRefresh, kDeviceToken, device_id);
}

Reply status(std::string_view s) {
  return Reply::json(200, fmt::format(R"({{"status":"{}"}})", s));
}

constexpr const char* kProfile =
    R"({"email":"owl@example.com","handle":"owl","wall_rest_opt_in":true,)"
    R"("streak":{"current_days":5,"longest_days":9},)"
    R"("latest_fall":{"id":"fall-1","occurred_at":"2025-02-01T22:00:00Z","pardoned":true}})";

// The items of a pairing thread started now on `rig`, its session stored in the slot.
PairingThread make_thread(Rig& rig, std::chrono::seconds interval = 5s) {
  shell::PairingSession session;
  session.pair_url = "https://pair.example/ABC";
  PairingThread t;
  t.app = rig.app();
  t.base_url = rig.service.base_url();
  t.poll_token = kPollToken;
  t.data_dir = rig.data_dir;
  t.interval = interval;
  t.deadline = rig.clock->awake() + kPairingDeadline;
  t.cancel = session.cancel;
  t.pairing_slot = rig.state.pairing;
  t.start_driver = shell::pairing_ports(rig.state).start_driver;
  EXPECT_TRUE(shell::fill_slot(rig.state.pairing, std::move(session)));
  return t;
}

std::size_t polls(const Rig& rig) { return rig.service.requests_to("GET", "/v1/pair/poll").size(); }

class PairingTest : public ::testing::Test {
 protected:
  Rig rig;
};

TEST(PairPoll, AnswersAreSorted) {
  ::setenv("no_proxy", "*", 1);
  testing::FakeService service;
  sync::SyncClient client;
  using S = PairPollStatus;
  struct Case {
    std::string name;
    Reply reply;
    sync::SyncResult<S> expected;
  };
  const auto server = [](std::uint16_t code, std::string body) {
    return sync::SyncResult<S>(std::unexpect, sync::SyncError::server(code, std::move(body)));
  };
  const std::vector<Case> cases = {
      {"pending", status("pending"), S{S::Pending{}}},
      {"claimed", status("claimed"), S{S::Claimed{}}},
      {"expired", status("expired"), S{S::Expired{}}},
      {"approved", Reply::json(200, approved_body()),
       S{S::Approved{kJwt, kRefresh, kDeviceToken, "dev-42"}}},
      {"approved with empty texts",
       Reply::json(
           200,
           R"({"status":"approved","session_jwt":"","refresh_token":"","device_token":"","device_id":""})"),
       S{S::Approved{"", "", "", ""}}},
      {"approved, device_id null", Reply::json(200, approved_body("null")),
       server(200, "approved pairing response missing credential fields")},
      {"approved, device_id absent",
       Reply::json(
           200,
           R"({"status":"approved","session_jwt":"a","refresh_token":"b","device_token":"c"})"),
       server(200, "approved pairing response missing credential fields")},
      {"other case", status("PENDING"), server(200, "unknown pairing status: PENDING")},
      {"capitalised", status("Approved"), server(200, "unknown pairing status: Approved")},
      {"unauthorised", Reply::text(401, "no"),
       sync::SyncResult<S>(std::unexpect, sync::SyncError{sync::SyncError::AuthFailed{}})},
      {"server error", Reply::text(500, "boom"), server(500, "boom")},
  };
  for (const auto& c : cases) {
    service.on("GET", "/v1/pair/poll", c.reply);
    EXPECT_TRUE(poll_pairing(client, service.base_url(), kPollToken) == c.expected) << c.name;
  }
  service.on("GET", "/v1/pair/poll", Reply::not_json(200));
  auto r = poll_pairing(client, service.base_url(), kPollToken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<sync::SyncError::Transport>());
  const auto req = service.requests().back();
  EXPECT_TRUE(req.header("Authorization") == std::string("Bearer ") + kPollToken) << "bearer token";
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.query, "");
}

TEST(PairStart, RequestAndAnswer) {
  ::setenv("no_proxy", "*", 1);
  testing::FakeService service;
  sync::SyncClient client;
  service.on("POST", "/v1/pair/start",
             Reply::json(200, R"({"code":"C","pair_url":"https://p/x","poll_token":"pt",)"
                              R"("expires_at":"later","poll_interval_secs":3,"extra":1})"));
  auto r = begin_pairing(client, service.base_url(), "Owl's \"Mac\"", "1.2.3");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PairStartResponse{"C", "https://p/x", "pt", "later", 3}));
  const auto req = service.requests().at(0);
  EXPECT_EQ(req.body,
            R"({"platform":"macos","device_name":"Owl's \"Mac\"","app_version":"1.2.3"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.header("Authorization"));

  service.on("POST", "/v1/pair/start", Reply::text(401, "who"));
  EXPECT_EQ(begin_pairing(client, service.base_url(), "n", "v").error(),
            sync::SyncError::server(401, "who"));
  service.on("POST", "/v1/pair/start", Reply::json(200, R"({"code":"C","pair_url":"u"})"));
  EXPECT_TRUE(
      begin_pairing(client, service.base_url(), "n", "v").error().is<sync::SyncError::Transport>());

  EXPECT_EQ(poll_interval(0), 1s);
  EXPECT_EQ(poll_interval(7), 7s);
}

TEST_F(PairingTest, ApprovalSavesTheRecordsAndConnects) {
  rig.driver_holds_receiver();  // a driver already runs: no second one starts
  rig.service.on(
      "GET", "/v1/pair/poll",
      std::vector<Reply>{status("pending"), status("pending"), Reply::json(200, approved_body())});
  rig.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  const time::Instant start = rig.clock->now_utc();

  run_pairing_thread(make_thread(rig, 5s));

  EXPECT_EQ(polls(rig), 3u);
  EXPECT_EQ(rig.clock->sleeps(), (std::vector<std::chrono::seconds>{5s, 5s, 5s}));
  const auto me = rig.service.requests_to("GET", "/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_TRUE(me[0].header("Authorization") == std::string("Bearer ") + kJwt) << "bearer token";

  auto creds = rig.store().load_all(rig.creds_path);
  ASSERT_TRUE(creds);
  ASSERT_TRUE(creds->linked());
  credentials::SessionCreds expected;
  expected.session_jwt = kJwt;
  expected.refresh_token = kRefresh;
  expected.base_url = rig.service.base_url();
  expected.handle = "owl";
  expected.email = "owl@example.com";
  expected.wall_rest_opt_in = true;
  expected.streak_current_days = 5;
  expected.streak_longest_days = 9;
  expected.streak_fetched_at = start + 15s;
  expected.last_fall_pardoned = true;
  expected.last_fall_id = "fall-1";
  EXPECT_EQ(*creds->session, expected);
  EXPECT_EQ(*creds->device,
            (credentials::StoredCredentials{"dev-42", kDeviceToken, rig.service.base_url()}));

  EXPECT_TRUE(rig.pairing_slot_empty());
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"session-connected"});
  EXPECT_TRUE(rig.shell->events()[0].payload.is_null());
  EXPECT_TRUE(rig.diagnostics->lines().empty());
  rig.expect_never_shown({kPollToken, kJwt, kRefresh, kDeviceToken});
}

TEST_F(PairingTest, ProfileFailureSavesDefaults) {
  rig.driver_holds_receiver();
  rig.service.on("GET", "/v1/pair/poll", Reply::json(200, approved_body()));
  rig.service.on("GET", "/v1/me", Reply::text(500, "down"));
  run_pairing_thread(make_thread(rig));
  auto creds = rig.store().load_all(rig.creds_path);
  ASSERT_TRUE(creds && creds->linked());
  credentials::SessionCreds expected;
  expected.session_jwt = kJwt;
  expected.refresh_token = kRefresh;
  expected.base_url = rig.service.base_url();
  EXPECT_EQ(*creds->session, expected);
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"session-connected"});
}

TEST_F(PairingTest, EndingsThatExpire) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::size_t polls;
  };
  const std::vector<Case> cases = {
      {"claimed", {status("pending"), status("claimed")}, 2},
      {"expired", {status("expired")}, 1},
      {"unauthorised", {Reply::text(401, "")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig local;
    local.service.on("GET", "/v1/pair/poll", c.replies);
    run_pairing_thread(make_thread(local));
    EXPECT_EQ(polls(local), c.polls);
    EXPECT_EQ(local.event_names(), std::vector<std::string>{"pairing-expired"});
    EXPECT_TRUE(local.pairing_slot_empty());
    EXPECT_FALSE(std::filesystem::exists(local.creds_path));
  }
}

TEST_F(PairingTest, SilentFailuresPollOnUntilTheDeadline) {
  rig.service.on(
      "GET", "/v1/pair/poll",
      std::vector<Reply>{Reply::text(500, "boom"), Reply::reset_connection(), status("PENDING"),
                         status("Approved"), Reply::json(200, approved_body("null")),
                         Reply::not_json(200), status("pending")});
  run_pairing_thread(make_thread(rig, 100s));
  // Polls at 100 s, 200 s, ... 800 s; at 900 s the deadline has come.
  EXPECT_EQ(polls(rig), 8u);
  EXPECT_EQ(rig.clock->sleeps().size(), 9u);
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"pairing-expired"});
  EXPECT_TRUE(rig.pairing_slot_empty());
  EXPECT_TRUE(rig.diagnostics->lines().empty());
  EXPECT_FALSE(std::filesystem::exists(rig.creds_path));
}

TEST_F(PairingTest, IntervalBeyondTheDeadlineExpiresWithoutPolling) {
  run_pairing_thread(make_thread(rig, 1000s));
  EXPECT_EQ(polls(rig), 0u);
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"pairing-expired"});
}

TEST_F(PairingTest, CancelWhileSleepingEndsSilently) {
  rig.service.on("GET", "/v1/pair/poll", Reply::json(200, approved_body()));
  rig.clock->hold();
  std::thread t([th = make_thread(rig)] { run_pairing_thread(th); });
  ASSERT_TRUE(rig.clock->wait_for_sleeps(1));
  cancel_pairing(rig.state.pairing);
  rig.clock->release_all();
  t.join();
  EXPECT_EQ(polls(rig), 0u);
  EXPECT_TRUE(rig.shell->events().empty());
  EXPECT_TRUE(rig.pairing_slot_empty());
  EXPECT_FALSE(std::filesystem::exists(rig.creds_path));
}

TEST_F(PairingTest, CancelDuringAnApprovedPollStillCompletes) {
  rig.driver_holds_receiver();
  rig.service.on("GET", "/v1/pair/poll", Reply::held(Reply::json(200, approved_body())));
  std::thread t([th = make_thread(rig)] { run_pairing_thread(th); });
  ASSERT_TRUE(rig.service.wait_for_requests(1, std::chrono::seconds(10)));
  cancel_pairing(rig.state.pairing);  // the poll is in flight: its answer waits until now
  rig.service.release_held();
  t.join();
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"session-connected"});
  EXPECT_TRUE(rig.store().is_linked(rig.creds_path));
}

TEST_F(PairingTest, AnOlderThreadLeavesANewerSessionInTheSlot) {
  rig.service.on("GET", "/v1/pair/poll", Reply::held(status("expired")));
  PairingThread old = make_thread(rig);
  std::thread t([old] { run_pairing_thread(old); });
  ASSERT_TRUE(rig.service.wait_for_requests(1, std::chrono::seconds(10)));
  // A new start_pairing replaces the session while the old poll is under way.
  if (auto previous = shell::take_slot(rig.state.pairing)) previous->raise_cancel();
  shell::PairingSession newer;
  newer.pair_url = "https://pair.example/NEW";
  ASSERT_TRUE(shell::fill_slot(rig.state.pairing, newer));
  rig.service.release_held();
  t.join();
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"pairing-expired"});
  auto kept = rig.state.pairing->with([](auto& s) { return s ? s->pair_url : std::string(); });
  EXPECT_EQ(kept.value(), "https://pair.example/NEW");
}

TEST_F(PairingTest, CredentialsThatCannotBeSavedEndWithPairingExpired) {
  rig.driver_holds_receiver();
  rig.secrets->fail(testing::InMemorySecretStore::Operation::Write, "keyring is locked");
  rig.service.on("GET", "/v1/pair/poll", Reply::json(200, approved_body()));
  rig.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  run_pairing_thread(make_thread(rig));
  EXPECT_EQ(rig.diagnostics->lines(),
            (std::vector<std::string>{"pairing: failed to save session credentials: Failed to save "
                                      "credentials: keyring is locked",
                                      "pairing: failed to save device credentials: Failed to save "
                                      "credentials: keyring is locked"}));
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"pairing-expired"});
  EXPECT_TRUE(rig.pairing_slot_empty());
  EXPECT_FALSE(rig.store().is_linked(rig.creds_path));
  rig.expect_never_shown({kPollToken, kJwt, kRefresh, kDeviceToken});
}

class StartPairingTest : public ::testing::Test {
 protected:
  StartPairingTest() {
    // The base URL comes from the stored session record.
    credentials::SessionCreds s;
    s.session_jwt = "old";
    s.refresh_token = "old";
    s.base_url = rig.service.base_url();
    EXPECT_TRUE(rig.store().save_all(rig.creds_path, credentials::StoredAllCreds{s, std::nullopt}));
  }

  void answer_start(std::string_view pair_url, int interval = 0) {
    rig.service.on("POST", "/v1/pair/start",
                   Reply::json(200, fmt::format(R"({{"code":"C","pair_url":"{}","poll_token":"{}",)"
                                                R"("expires_at":"x","poll_interval_secs":{}}})",
                                                pair_url, kPollToken, interval)));
  }

  std::expected<std::string, std::string> start() {
    return start_pairing(rig.app(), shell::pairing_ports(rig.state), opener, names);
  }

  Rig rig;
  testing::RecordingOpener opener;
  testing::FixedDeviceName names{"  Owl's Mac\n"};
};

TEST_F(StartPairingTest, StartsThePollThreadWhichCompletes) {
  rig.driver_holds_receiver();
  answer_start("https://pair.example/ABC", 0);
  rig.service.on("GET", "/v1/pair/poll", Reply::json(200, approved_body()));
  rig.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  shell::PairingSession earlier;
  auto earlier_flag = earlier.cancel;
  ASSERT_TRUE(shell::fill_slot(rig.state.pairing, earlier));

  EXPECT_EQ(start(), "https://pair.example/ABC");
  EXPECT_TRUE(earlier_flag->load()) << "the earlier pairing is cancelled";
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://pair.example/ABC"});
  const auto req = rig.service.requests_to("POST", "/v1/pair/start").at(0);
  EXPECT_EQ(req.body, R"({"platform":"macos","device_name":"Owl's Mac","app_version":"1.2.3"})");

  ASSERT_TRUE(rig.wait_for_event("session-connected"));
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"session-connected"});
  EXPECT_EQ(rig.clock->sleeps(), std::vector<std::chrono::seconds>{1s})
      << "interval 0 polls each second";
  EXPECT_TRUE(rig.store().is_linked(rig.creds_path));
  EXPECT_TRUE(rig.pairing_slot_empty());
}

TEST_F(StartPairingTest, Refusals) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"service error", [&] { rig.service.on("POST", "/v1/pair/start", Reply::text(500, "boom")); },
       "Couldn't start sign-in: Server error (HTTP 500): boom"},
      {"file URL", [&] { answer_start("file:///etc/passwd"); },
       "Failed to open pairing URL: refusing to open URL with scheme `file`"},
      {"script URL", [&] { answer_start("javascript:alert(1)"); },
       "Failed to open pairing URL: refusing to open URL with scheme `javascript`"},
      {"mailto is no pairing page", [&] { answer_start("mailto:a@b.c"); },
       "Failed to open pairing URL: refusing to open URL with scheme `mailto`"},
      {"no browser",
       [&] {
         answer_start("https://pair.example/ABC");
         opener.fail_with("no browser");
       },
       "Failed to open pairing URL: no browser"},
      {"no data dir", [&] { rig.shell->fail_data_dir("no home"); },
       "Failed to get app data dir: no home"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(start(), std::unexpected(c.error)) << c.name;
    EXPECT_TRUE(rig.pairing_slot_empty()) << c.name;
  }
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_EQ(polls(rig), 0u);
}

TEST_F(StartPairingTest, OpenPairingUrlAgain) {
  EXPECT_EQ(open_pairing_url_again(rig.state.pairing, opener),
            std::unexpected(std::string("No pairing in progress")));
  shell::PairingSession s;
  s.pair_url = "https://pair.example/AGAIN";
  ASSERT_TRUE(shell::fill_slot(rig.state.pairing, s));
  EXPECT_TRUE(open_pairing_url_again(rig.state.pairing, opener));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://pair.example/AGAIN"});
  cancel_pairing(rig.state.pairing);
  EXPECT_TRUE(s.cancelled());
  EXPECT_TRUE(rig.pairing_slot_empty());
}

TEST_F(StartPairingTest, EndToEndStartsTheDriver) {
  // The driver refuses loopback service addresses, so the fake service goes by a test host name.
  const std::string base = rig.service.base_url_for("lumenwick.test");
  credentials::SessionCreds s;
  s.session_jwt = "old";
  s.refresh_token = "old";
  s.base_url = base;
  ASSERT_TRUE(rig.store().save_all(rig.creds_path, credentials::StoredAllCreds{s, std::nullopt}));
  rig.clock->nap();
  answer_start("https://pair.example/E2E", 2);
  rig.service.on("GET", "/v1/pair/poll",
                 std::vector<Reply>{status("pending"), Reply::json(200, approved_body())});
  rig.service.on("GET", "/v1/me", Reply::json(200, kProfile));
  app::AppHandle app = rig.app();
  app.client_options.resolve = {rig.service.resolve_entry("lumenwick.test")};

  ASSERT_EQ(start_pairing(app, shell::pairing_ports(rig.state), opener, names),
            "https://pair.example/E2E");
  ASSERT_TRUE(rig.wait_for_event("session-connected"));
  // The driver publishes its status besides.
  EXPECT_EQ(rig.shell->payloads_of("session-connected").size(), 1u);
  EXPECT_TRUE(rig.shell->payloads_of("pairing-expired").empty());
  auto creds = rig.store().load_all(rig.creds_path);
  ASSERT_TRUE(creds && creds->linked());
  EXPECT_EQ(creds->device->base_url, base);
  auto running = shell::take_slot(rig.state.driver);
  ASSERT_TRUE(running) << "the driver was started";
  EXPECT_TRUE(running->stop());
  rig.expect_never_shown({kPollToken, kJwt, kRefresh, kDeviceToken});
}

}  // namespace
}  // namespace lumenwick::pairing
