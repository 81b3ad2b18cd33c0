#include "lumenwick/account/account_tasks.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account_rig.h"

namespace lumenwick::sync {
inline void PrintTo(const SyncError& e, std::ostream* os) { *os << e.to_string(); }
}  // namespace lumenwick::sync

namespace lumenwick::account_tasks {
namespace {

using account_test::Reply;
using account_test::Rig;
using sync::SyncError;

constexpr const char* kJwt = "jwt-SECRET-1";
constexpr const char* kRefresh = "refresh-SECRET-2";
constexpr const char* kDeviceToken = "devtok-SECRET-3";
constexpr const char* kNewJwt = "jwt-SECRET-NEW";
const std::string kUnlinkPath = "/v1/me/devices/dev%2F1";

class AccountTasksTest : public ::testing::Test {
 protected:
  credentials::SessionCreds session(std::string refresh = kRefresh) const {
    credentials::SessionCreds s;
    s.session_jwt = kJwt;
    s.refresh_token = std::move(refresh);
    s.base_url = rig.service.base_url();
    s.handle = "owl";
    s.streak_current_days = 3;
    return s;
  }
  credentials::StoredCredentials device() const {
    return {"dev/1", kDeviceToken, rig.service.base_url()};
  }
  void store(std::optional<credentials::SessionCreds> s,
             std::optional<credentials::StoredCredentials> d) {
    ASSERT_TRUE(rig.store().save_all(rig.creds_path, credentials::StoredAllCreds{s, d}));
  }
  std::optional<credentials::SessionCreds> stored_session() const {
    auto c = rig.store().load_all(rig.creds_path);
    return c ? c->session : std::nullopt;
  }
  void refresh_answers(Reply reply) { rig.service.on("POST", "/v1/auth/refresh", reply); }
  std::size_t refreshes() const {
    return rig.service.requests_to("POST", "/v1/auth/refresh").size();
  }

  Rig rig;
};

TEST_F(AccountTasksTest, DeviceUnlinkOutcomes) {
  struct Case {
    std::string name;
    std::vector<Reply> deletes;
    std::optional<Reply> refresh;
    std::string refresh_token;
    sync::SyncResult<void> expected;
    std::size_t delete_count;
    std::size_t refresh_count;
  };
  const SyncError auth{SyncError::AuthFailed{}};
  const auto fails = [](SyncError e) {
    return sync::SyncResult<void>(std::unexpect, std::move(e));
  };
  const Reply fresh = Reply::json(200, std::string(R"({"session_jwt":")") + kNewJwt + R"("})");
  const std::vector<Case> cases = {
      {"200", {Reply::empty(200)}, {}, kRefresh, {}, 1, 0},
      {"204", {Reply::empty(204)}, {}, kRefresh, {}, 1, 0},
      {"404 counts as already unlinked", {Reply::text(404, "")}, {}, kRefresh, {}, 1, 0},
      {"410",
       {Reply::text(410, "gone")},
       {},
       kRefresh,
       fails(SyncError::server(410, "gone")),
       1,
       0},
      {"401 without a refresh token", {Reply::text(401, "")}, {}, "", fails(auth), 1, 0},
      {"401, refreshed, 404",
       {Reply::text(401, ""), Reply::text(404, "")},
       fresh,
       kRefresh,
       {},
       2,
       1},
      {"401, refresh fails",
       {Reply::text(401, "")},
       Reply::text(500, "x"),
       kRefresh,
       fails(auth),
       1,
       1},
      {"401, refreshed, 401", {Reply::text(401, "")}, fresh, kRefresh, fails(auth), 2, 1},
      {"401, refreshed, 500",
       {Reply::text(401, ""), Reply::text(500, "down")},
       fresh,
       kRefresh,
       fails(SyncError::server(500, "down")),
       2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.service.clear_requests();
    rig.service.on("DELETE", kUnlinkPath, c.deletes);
    refresh_answers(c.refresh.value_or(Reply::text(500, "unexpected")));
    auto r = unlink_device({}, rig.service.base_url(), kJwt, c.refresh_token, "dev/1");
    EXPECT_EQ(r, c.expected);
    auto deletes = rig.service.requests_to("DELETE", kUnlinkPath);
    ASSERT_EQ(deletes.size(), c.delete_count);
    EXPECT_EQ(refreshes(), c.refresh_count);
    EXPECT_TRUE(deletes[0].header("Authorization") == std::string("Bearer ") + kJwt)
        << "bearer token";
    EXPECT_EQ(deletes[0].body, "");
    if (c.delete_count == 2) {
      EXPECT_TRUE(deletes[1].header("Authorization") == std::string("Bearer ") + kNewJwt)
          << "bearer token";
    }
  }
  testing::FakeService gone;
  const std::string nobody = gone.base_url();
  gone.stop();
  auto r = unlink_device({}, nobody, kJwt, kRefresh, "d");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Transport>());
}

TEST_F(AccountTasksTest, SignOutUnlinksBestEffortAndDeletes) {
  store(session(), device());
  std::filesystem::create_directories(rig.data_dir);
  { std::ofstream(rig.data_dir / "server_nights.json") << "{}"; }
  rig.service.on("DELETE", kUnlinkPath, Reply::text(410, "gone"));
  ASSERT_TRUE(local_sign_out(rig.app(), rig.data_dir));
  EXPECT_EQ(
      rig.diagnostics->lines(),
      std::vector<std::string>{"Best-effort device unlink failed: Server error (HTTP 410): gone"});
  EXPECT_FALSE(std::filesystem::exists(rig.creds_path));
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "server_nights.json"));
  EXPECT_TRUE(rig.secrets->items().empty());
  rig.expect_never_shown({kJwt, kRefresh, kDeviceToken});

  // Without both records no request is sent.
  rig.service.clear_requests();
  rig.diagnostics->clear();
  store(session(), std::nullopt);
  ASSERT_TRUE(local_sign_out(rig.app(), rig.data_dir));
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.creds_path));

  rig.secrets->fail(testing::InMemorySecretStore::Operation::Remove, "denied");
  EXPECT_EQ(
      local_sign_out(rig.app(), rig.data_dir),
      std::unexpected(std::string("Failed to sign out: Failed to delete credentials: denied")));
}

TEST_F(AccountTasksTest, OptInRequestAndStoredAnswer) {
  store(session(), device());
  rig.service.on("PATCH", "/v1/me/settings", Reply::json(200, "{}"));
  ASSERT_TRUE(set_wall_rest_opt_in(rig.app(), rig.data_dir, true));
  const auto req = rig.service.requests().at(0);
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.path, "/v1/me/settings");
  EXPECT_EQ(req.body, R"({"wall_rest_opt_in":true,"wall_blotter_opt_in":null})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_TRUE(req.header("Authorization") == std::string("Bearer ") + kJwt) << "bearer token";
  // The service's answer is stored, not the value asked for.
  auto s = stored_session();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->wall_rest_opt_in);
  EXPECT_EQ(s->handle, "owl");
  EXPECT_TRUE(rig.store().is_linked(rig.creds_path)) << "the device record stays";

  struct Case {
    std::string body;
    bool asked;
    bool stored;
  };
  for (const Case& c : std::vector<Case>{{R"({"wall_rest_opt_in":true})", false, true},
                                         {"[true]", false, true},
                                         {"[]", true, false},
                                         {R"({"x":1,"wall_rest_opt_in":false})", true, false}}) {
    rig.service.on("PATCH", "/v1/me/settings", Reply::json(200, c.body));
    ASSERT_TRUE(set_wall_rest_opt_in(rig.app(), rig.data_dir, c.asked)) << c.body;
    EXPECT_EQ(stored_session()->wall_rest_opt_in, c.stored) << c.body;
    EXPECT_EQ(rig.service.requests().back().body, std::string(R"({"wall_rest_opt_in":)") +
                                                      (c.asked ? "true" : "false") +
                                                      R"(,"wall_blotter_opt_in":null})");
  }
}

TEST_F(AccountTasksTest, OptInErrorTexts) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    std::size_t refreshes;
  };
  const Reply fresh = Reply::json(200, std::string(R"({"session_jwt":")") + kNewJwt + R"("})");
  const std::vector<Case> cases = {
      {"no file", [&] { std::filesystem::remove(rig.creds_path); }, "Not signed in", 0},
      {"device only", [&] { store(std::nullopt, device()); }, "Not signed in", 0},
      {"no answer", [&] { rig.service.on("PATCH", "/v1/me/settings", Reply::reset_connection()); },
       "Failed to reach server: ", 0},
      {"401 without refresh token",
       [&] {
         store(session(""), device());
         rig.service.on("PATCH", "/v1/me/settings", Reply::text(401, ""));
       },
       "Failed to save Razo do Dova setting (HTTP 401)", 0},
      {"401 and the refresh fails",
       [&] {
         rig.service.on("PATCH", "/v1/me/settings", Reply::text(401, ""));
         refresh_answers(Reply::text(401, "no"));
       },
       "Session expired -- sign in again on the website.", 1},
      {"401 twice",
       [&] {
         rig.service.on("PATCH", "/v1/me/settings", Reply::text(401, ""));
         refresh_answers(fresh);
       },
       "Failed to save Razo do Dova setting (HTTP 401)", 1},
      {"401, then no answer",
       [&] {
         rig.service.on("PATCH", "/v1/me/settings",
                        std::vector<Reply>{Reply::text(401, ""), Reply::reset_connection()});
         refresh_answers(fresh);
       },
       "Failed to reach server: ", 1},
      {"500", [&] { rig.service.on("PATCH", "/v1/me/settings", Reply::text(500, "x")); },
       "Failed to save Razo do Dova setting (HTTP 500)", 0},
      {"204 without a body", [&] { rig.service.on("PATCH", "/v1/me/settings", Reply::empty(204)); },
       "Failed to parse response: ", 0},
      {"wrong type",
       [&] { rig.service.on("PATCH", "/v1/me/settings", Reply::json(200, R"("yes")")); },
       "Failed to parse response: invalid type: string \"yes\", expected struct SettingsResponse",
       0},
      {"duplicate key",
       [&] {
         rig.service.on("PATCH", "/v1/me/settings",
                        Reply::json(200, R"({"wall_rest_opt_in":true,"wall_rest_opt_in":true})"));
       },
       "Failed to parse response: duplicate field `wall_rest_opt_in`", 0},
      {"session cannot be saved",
       [&] {
         rig.service.on("PATCH", "/v1/me/settings", Reply::json(200, "{}"));
         rig.secrets->fail(testing::InMemorySecretStore::Operation::Write, "locked");
       },
       "Failed to save session: Failed to save credentials: locked", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.secrets->clear_failures();
    store(session(), device());
    rig.service.clear_requests();
    c.arrange();
    const auto before = stored_session();
    auto r = set_wall_rest_opt_in(rig.app(), rig.data_dir, true);
    ASSERT_FALSE(r);
    // The HTTP and JSON layers' own wording follows some texts (a position, a description).
    if (c.error.starts_with("Failed to reach") || c.error.starts_with("Failed to parse")) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(refreshes(), c.refreshes);
    rig.secrets->clear_failures();
    EXPECT_EQ(stored_session(), before) << "a failure leaves the credentials as they were";
  }
  rig.expect_never_shown({kJwt, kRefresh, kDeviceToken, kNewJwt});
}

TEST_F(AccountTasksTest, OptInAfterARefreshStoresTheNewToken) {
  store(session(), device());
  rig.service.on(
      "PATCH", "/v1/me/settings",
      std::vector<Reply>{Reply::text(401, ""), Reply::json(200, R"({"wall_rest_opt_in":true})")});
  refresh_answers(Reply::json(200, std::string(R"({"session_jwt":")") + kNewJwt + R"("})"));
  ASSERT_TRUE(set_wall_rest_opt_in(rig.app(), rig.data_dir, true));
  const auto patches = rig.service.requests_to("PATCH", "/v1/me/settings");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_TRUE(patches[1].header("Authorization") == std::string("Bearer ") + kNewJwt)
      << "bearer token";
  EXPECT_EQ(rig.service.requests_to("POST", "/v1/auth/refresh").at(0).body,
            std::string(R"({"refresh_token":")") + kRefresh + R"("})");
  auto s = stored_session();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->session_jwt == kNewJwt) << "the new session token";
  EXPECT_TRUE(s->wall_rest_opt_in);
  EXPECT_TRUE(s->refresh_token == kRefresh) << "the refresh token";
}

TEST_F(AccountTasksTest, OptInKeepsASaveMadeMeanwhile) {
  store(session(), device());
  rig.service.on("PATCH", "/v1/me/settings",
                 Reply::held(Reply::json(200, R"({"wall_rest_opt_in":true})")));
  std::thread task([&] { EXPECT_TRUE(set_wall_rest_opt_in(rig.app(), rig.data_dir, true)); });
  ASSERT_TRUE(rig.service.wait_for_requests(1, std::chrono::seconds(10)));
  // The driver refreshes the session token and the profile while the request is under way.
  credentials::SessionCreds driver_save = session();
  driver_save.session_jwt = "jwt-SECRET-DRIVER";
  driver_save.streak_current_days = 4;
  const bool saved = rig.store().save_session(rig.creds_path, driver_save).has_value();
  rig.service.release_held();
  task.join();
  ASSERT_TRUE(saved);
  auto s = stored_session();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->session_jwt == "jwt-SECRET-DRIVER") << "the driver's token";
  EXPECT_EQ(s->streak_current_days, 4u);
  EXPECT_TRUE(s->wall_rest_opt_in);
}

TEST_F(AccountTasksTest, OptInThatFinishesAfterASignOutWritesNothingBack) {
  credentials::SessionCreds next = session("refresh-SECRET-NEXT");
  next.session_jwt = "jwt-SECRET-NEXT";
  next.handle = "lark";
  const credentials::StoredCredentials next_device{"dev/2", "devtok-SECRET-NEXT",
                                                   rig.service.base_url()};
  struct Case {
    std::string name;
    std::function<void()> meanwhile;  // lands while the opt-in's request is in flight
    std::optional<credentials::StoredAllCreds> left;
  };
  const std::vector<Case> cases = {
      {"signed out", [&] { EXPECT_TRUE(local_sign_out(rig.app(), rig.data_dir)); }, std::nullopt},
      {"signed out and paired again",
       [&] {
         EXPECT_TRUE(local_sign_out(rig.app(), rig.data_dir));
         EXPECT_TRUE(
             rig.store().save_all(rig.creds_path, credentials::StoredAllCreds{next, next_device}));
       },
       credentials::StoredAllCreds{next, next_device}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(session(), device());
    rig.service.clear_requests();
    rig.service.on("PATCH", "/v1/me/settings",
                   Reply::held(Reply::json(200, R"({"wall_rest_opt_in":true})")));
    std::expected<void, std::string> result;
    std::thread task([&] { result = set_wall_rest_opt_in(rig.app(), rig.data_dir, true); });
    const bool in_flight = rig.service.wait_for_requests(1, std::chrono::seconds(10));
    if (in_flight) c.meanwhile();
    rig.service.release_held();
    task.join();
    ASSERT_TRUE(in_flight);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kNotSignedIn);
    EXPECT_EQ(rig.store().load_all(rig.creds_path), c.left);
    if (!c.left) {
      EXPECT_FALSE(std::filesystem::exists(rig.creds_path));
      EXPECT_TRUE(rig.secrets->items().empty()) << "no token is written back";
    }
  }
}

}  // namespace
}  // namespace lumenwick::account_tasks
