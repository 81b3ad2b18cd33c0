// The driver's loop with a keyring whose answers wait on its user: a store that must first create
// its default collection or be unlocked asks for a password, and the prompt may stand for hours.

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/driver/heartbeat.h"
#include "service_rig.h"
#include "support/holding_secret_store.h"

namespace lumenwick::driver::keyring_wait_test {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::HoldingSecretStore;
using lumenwick::testing::Reply;
using Op = lumenwick::testing::InMemorySecretStore::Operation;

const char* const kProfile =
    R"({"email":"owl@example.com","handle":"owl","wall_rest_opt_in":true,)"
    R"("streak":{"current_days":12,"longest_days":30},"latest_fall":null})";

// An older "credentials.json" that still holds its tokens: the first save moves them into the
// keyring.
std::string file_with_tokens(const std::string& base_url) {
  return fmt::format(R"({{
  "session": {{"session_jwt": "jwt-secret", "refresh_token": "refresh-secret",
               "base_url": "{0}", "streak_current_days": 7}},
  "device": {{"device_id": "dev-1", "device_token": "device-secret", "base_url": "{0}"}}
}})",
                     base_url);
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

struct PromptRig {
  test::ServiceRig r;
  std::shared_ptr<HoldingSecretStore> keyring = std::make_shared<HoldingSecretStore>(r.h.secrets);

  PromptRig() {
    r.service.on("GET", "/v1/me", Reply::json(200, kProfile));
    r.service.on("POST", std::string(test::kEventsPath), Reply::json(200, R"({"acked_seq":1000})"));
    r.h.write("credentials.json", file_with_tokens(r.service.base_url()));
    for (const auto item : {credentials::kSessionTokenItem, credentials::kRefreshTokenItem,
                            credentials::kDeviceTokenItem}) {
      (void)r.h.secrets->remove(item);
    }
    r.h.fakes.handle.secrets = keyring;
    // Long enough for any answer of the in-memory store on a loaded machine.
    r.h.fakes.handle.timings.secret_store_wait = 2s;
  }
  ~PromptRig() { keyring->release(); }

  // Runs `f` on a thread of its own: false (and the keyring let go, so that it can end) when it
  // did not return within 60 seconds.
  bool returns_in_time(const std::function<void()>& f) const {
    auto done = std::async(std::launch::async, f);
    const bool in_time = done.wait_for(60s) == std::future_status::ready;
    if (!in_time) keyring->release();
    done.get();
    return in_time;
  }

  // The session record as the file holds it.
  std::optional<credentials::SessionCreds> stored_session() const {
    auto creds = credentials::CredentialsStore(r.h.secrets).load_all(r.creds_path());
    return creds ? creds->session : std::nullopt;
  }
};

TEST(KeyringPrompt, TheLoopGoesOnWhileTheProfileSaveWaitsOnTheKeyringsUser) {
  PromptRig p;
  p.keyring->hold(Op::Write);
  p.r.append_event();
  test::LoopRig rig(p.r.h);
  rig.start();

  // The first pass runs the profile round, whose save meets the prompt.
  p.r.h.clock->advance(1s);
  ASSERT_TRUE(p.returns_in_time([&] { (void)rig.pass(); })) << "the pass waits on the prompt";
  ASSERT_TRUE(p.keyring->wait_held(1, 10s));

  // Twelve hours of passes while the prompt stands: the window opens, the heartbeat is kept, the
  // events go up with the tokens the file holds, the status shows the fetched streak.
  const auto until = test::noon() + 12h;
  ASSERT_TRUE(p.returns_in_time([&] { test::run_until(rig, until); }));
  const auto types = p.r.h.row_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "window_started"), types.end());
  EXPECT_TRUE(rig.loop->window().open.has_value());
  const auto alive = read_alive(p.r.h.data_dir);
  ASSERT_TRUE(alive);
  EXPECT_GE(alive->at, until - 2min);
  EXPECT_FALSE(p.r.service.requests_to("POST", test::kEventsPath).empty());
  EXPECT_EQ(rig.shared->with([](SharedState& s) { return s.status.streak; }).value(), 12u);
  EXPECT_EQ(p.stored_session()->handle, std::nullopt) << "nothing written while it waits";
  EXPECT_EQ(p.r.lines_starting("credentials: the keyring has not answered").size(), 1u);

  // The user answers: the record kept is written, its tokens now in the keyring.
  p.keyring->release();
  ASSERT_TRUE(eventually([&] {
    auto session = p.stored_session();
    return session && session->handle == "owl";
  }));
  EXPECT_EQ(p.r.h.secrets->items().at("session_jwt"), "jwt-secret");
  EXPECT_EQ(p.r.h.read("credentials.json")->find("jwt-secret"), std::string::npos);
}

TEST(KeyringPrompt, AnUnlockPromptOnTheTokensLeavesTheLoopRunning) {
  PromptRig p;
  // Tokens in the keyring, which is locked: every read waits on the prompt.
  p.r.h.store_credentials(p.r.service.base_url(), p.r.service.base_url());
  p.keyring->hold(Op::Read);
  test::LoopRig rig(p.r.h);
  rig.start();

  const auto until = test::noon() + 12h;
  ASSERT_TRUE(p.returns_in_time([&] { test::run_until(rig, until); }));
  EXPECT_TRUE(rig.loop->window().open.has_value());
  const auto alive = read_alive(p.r.h.data_dir);
  ASSERT_TRUE(alive);
  EXPECT_GE(alive->at, until - 2min);
  EXPECT_EQ(p.keyring->held_calls(), 1u) << "one read at the prompt, none queued behind it";

  // Unlocked: the service round has its tokens again.
  p.keyring->release();
  p.r.service.clear_requests();
  bool asked = false;
  ASSERT_TRUE(p.returns_in_time([&] {
    for (int i = 0; i < 60 && !asked; ++i) {
      p.r.h.clock->advance(60s);
      (void)rig.pass();
      asked = !p.r.service.requests_to("GET", "/v1/me").empty();
    }
  }));
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace lumenwick::driver::keyring_wait_test
