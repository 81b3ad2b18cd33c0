// The driver's loop on the real Secret Service client (libsecret) against a stand-in service on a
// private message bus whose keyring has no default collection yet: the first save of the
// session record meets "Choose password for new keyring", a prompt that stands until the test
// answers it. Under tests/integration/run-with-keyring.sh (a real gnome-keyring) it skips.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_secret_service.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/linux/libsecret_store.h"
#include "lumenwick/util/file.h"
#include "lumenwick/watched_apps/watched_apps.h"
#include "support/app/test_app.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::Reply;

constexpr const char* kProfile =
    R"({"email":"owl@example.com","handle":"owl","wall_rest_opt_in":false,)"
    R"("streak":{"current_days":12,"longest_days":30},"latest_fall":null})";

bool eventually(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Runs `f` on a thread of its own; false when it has not returned within `limit` (it is then
// waited for after `unblock`).
bool returns_within(std::chrono::seconds limit, const std::function<void()>& f,
                    const std::function<void()>& unblock) {
  auto done = std::async(std::launch::async, f);
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) unblock();
  done.get();
  return in_time;
}

TEST(KeyringPromptOnTheBus, TheDriverGoesOnWhileNewKeyringPromptStandsAndSavesOnceAnswered) {
  const char* flag = std::getenv("LUMENWICK_KEYRING_TEST");
  if (flag != nullptr && std::string(flag) == "1") {
    GTEST_SKIP() << "runs on a bus of its own, not in the keyring session";
  }
  lumenwick::testing::PrivateSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
  // Before anything in this process reaches for the session bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  lumenwick::testing::FakeSecretService secrets_service(bus.address());
  ASSERT_TRUE(secrets_service.ready());

  ::setenv("no_proxy", "*", 1);
  lumenwick::testing::FakeService service;
  service.on("GET", "/v1/me", Reply::json(200, kProfile));
  service.on("POST", "/v1/devices/dev-1/events", Reply::json(200, R"({"acked_seq":1000})"));

  lumenwick::testing::TempDir tmp;
  const auto data_dir = tmp.path() / "data";
  std::filesystem::create_directories(data_dir);
  // An older file that still holds the tokens: the first save moves them into the keyring.
  const auto path = credentials::credentials_path(data_dir);
  ASSERT_TRUE(util::write_file_atomic(path, fmt::format(R"({{
  "session": {{"session_jwt": "jwt-bus", "refresh_token": "refresh-bus", "base_url": "{0}"}},
  "device": {{"device_id": "dev-1", "device_token": "devtok-bus", "base_url": "{0}"}}
}})",
                                                        service.base_url())));

  auto fakes = lumenwick::testing::make_test_app({.data_dir = data_dir});
  const std::string attribute = fmt::format("com.lumenwick.desktop.prompt-test-{}", ::getpid());
  fakes.handle.secrets = std::make_shared<LibsecretStore>(attribute);
  // Well above a Secret Service round trip on a loaded machine.
  fakes.handle.timings.secret_store_wait = 3s;
  {
    auto log = event_log::EventLog::open(data_dir / "events.db").value();
    (void)log.append_event("agent_started", fakes.clock->now_utc(), "UTC",
                           nlohmann::json::object());
  }

  config::Config config;
  for (const auto& app : watched_apps::bundled_catalog().apps) {
    config.watched_apps.push_back(app.bundle_id);
  }
  auto [etx, erx] = util::channel<platform::SystemEvent>();
  auto [ctx, crx] = util::channel<driver::DriverCommand>();
  auto shared =
      std::make_shared<util::Guarded<driver::SharedState>>(driver::initial_shared_state(config));
  driver::DriverLoop loop(driver::LoopInputs{
      .system_events = std::move(erx),
      .commands = std::move(crx),
      .app = fakes.handle,
      .config = std::move(config),
      .data_dir = data_dir,
      .frontmost_app = std::nullopt,
      .shared = shared,
      .driver_slot = std::make_shared<util::Guarded<std::optional<driver::Driver>>>(),
      .receiver_slot =
          std::make_shared<util::Guarded<std::optional<platform::SystemEventReceiver>>>(),
      .idle_probe = {}});
  ASSERT_TRUE(loop.start());

  const auto answer = [&] { secrets_service.complete_prompt(); };
  // The first pass fetches the profile and saves the session: the keyring prompts.
  fakes.clock->advance(1s);
  ASSERT_TRUE(returns_within(
      120s, [&] { (void)loop.pass(); }, answer))
      << "the pass waited on the prompt";
  ASSERT_TRUE(secrets_service.wait_prompted(10s));

  // Twelve hours of passes, a minute apart, while it stands.
  const auto until = fakes.clock->now_utc() + 12h;
  ASSERT_TRUE(returns_within(
      120s,
      [&] {
        while (fakes.clock->now_utc() < until) {
          fakes.clock->advance(60s);
          (void)loop.pass();
        }
      },
      answer));
  EXPECT_TRUE(loop.window().open.has_value()) << "the window opened and is watched";
  const auto alive = driver::read_alive(data_dir);
  ASSERT_TRUE(alive);
  EXPECT_GE(alive->at, until - 2min) << "the heartbeat is kept";
  EXPECT_FALSE(service.requests_to("POST", "/v1/devices/dev-1/events").empty())
      << "the events went up with the tokens of the file";
  EXPECT_TRUE(secrets_service.secrets().empty());
  EXPECT_TRUE(fakes.diagnostics->contains(
      "credentials: the keyring has not answered within 3000 ms (it may be asking its user); the "
      "session record is kept in memory and saved when it answers"));

  // The user chose a password: the record kept is written, its tokens in the keyring.
  secrets_service.complete_prompt();
  ASSERT_TRUE(eventually(30s, [&] {
    auto text = util::read_file(path);
    return text && text->find("\"owl\"") != std::string::npos;
  }));
  const auto text = util::read_file(path).value();
  EXPECT_EQ(text.find("jwt-bus"), std::string::npos) << text;
  EXPECT_EQ(secrets_service.secrets(),
            (std::map<std::string, std::string>{{"session_jwt", "jwt-bus"},
                                                {"refresh_token", "refresh-bus"},
                                                {"device_token", "devtok-bus"}}));
  const auto stored = credentials::CredentialsStore(fakes.handle.secrets).load_all(path);
  ASSERT_TRUE(stored && stored->session);
  EXPECT_EQ(stored->session->handle, "owl");
  EXPECT_EQ(stored->session->session_jwt, "jwt-bus");
}

}  // namespace
}  // namespace lumenwick::linux_impl
