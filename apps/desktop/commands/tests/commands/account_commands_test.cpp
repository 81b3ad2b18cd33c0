// Pairing and account commands end to end against the fake service.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/config/config.h"
#include "lumenwick/util/file.h"
#include "support/command_rig.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;
using testing::error_of;
using testing::FakeService;
using testing::Reply;
using testing::value_of;

// A clock whose sleeps can be held until the test opens them; open sleeps really nap a moment
// (so that threads looping on it do not spin) and then move time on.
class GateClock final : public time::Clock {
 public:
  time::Instant now_utc() const override { return inner_.now_utc(); }
  std::chrono::nanoseconds awake() const override { return inner_.awake(); }
  std::chrono::nanoseconds since_boot() const override { return inner_.since_boot(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::unique_lock lock(mutex_);
      ++sleeping_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      --sleeping_;
    }
    std::this_thread::sleep_for(1ms);
    inner_.advance(d);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool wait_for_sleepers(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sleeping_ >= n; });
  }

 private:
  testing::FakeClock inner_{time::from_unix_seconds(1740830400)};  // 12:00 UTC
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeping_ = 0;
  bool held_ = false;
};

constexpr std::string_view kHost = "lumenwick.test";

std::string approved() {
  return R"({"status":"approved","session_jwt":"jwt-1","refresh_token":"refresh-1",)"
         R"("device_token":"device-1","device_id":"dev-1"})";
}

Reply started(std::string_view pair_url, int interval = 1) {
  return Reply::json(200, fmt::format(R"({{"code":"C","pair_url":"{}","poll_token":"poll-1",)"
                                      R"("expires_at":"x","poll_interval_secs":{}}})",
                                      pair_url, interval));
}

struct PairingRig {
  PairingRig() {
    // The service under a test host name: the driver refuses loopback addresses.
    rig.ctx.app.client_options.resolve = {service.resolve_entry(kHost)};
    config::Config config = config::Config::defaults();
    config.server_url = service.base_url_for(kHost);
    EXPECT_TRUE(util::write_file_atomic(rig.data_dir / "config.json", config.to_json_string()));
    service.on("GET", "/v1/me",
               Reply::json(200, R"({"email":"owl@example.com","handle":"owl",)"
                                R"("wall_rest_opt_in":false,)"
                                R"("streak":{"current_days":1,"longest_days":2}})"));
  }

  bool wait_for(std::function<bool()> done, std::chrono::seconds timeout = 20s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool wait_for_event(std::string_view name, std::size_t count = 1) const {
    return wait_for([&] { return rig.fakes.shell->payloads_of(name).size() >= count; });
  }
  bool linked() const {
    return credentials::CredentialsStore(rig.fakes.secrets)
        .is_linked(credentials::credentials_path(rig.data_dir));
  }
  bool receiver_parked() const {
    return rig.ctx.state.system_events->with([](auto& r) { return r.has_value(); }).value();
  }

  std::shared_ptr<GateClock> clock = std::make_shared<GateClock>();
  FakeService service{std::chrono::seconds(120)};
  CommandRig rig{{.clock = clock}};
};

TEST(PairingCommands, PairingStartsADriverAndSignOutGivesTheReceiverBack) {
  PairingRig p;
  p.service.on("POST", "/v1/pair/start", started("https://pair.example/ONE"));
  p.service.on("GET", "/v1/pair/poll",
               std::vector<Reply>{Reply::json(200, R"({"status":"pending"})"),
                                  Reply::json(200, approved())});
  EXPECT_EQ(error_of(p.rig.call("get_status")), "Driver not initialized");

  EXPECT_EQ(value_of(p.rig.call("start_pairing")), R"({"pair_url":"https://pair.example/ONE"})");
  EXPECT_EQ(p.rig.opener->opened(), std::vector<std::string>{"https://pair.example/ONE"});
  ASSERT_TRUE(p.wait_for_event("session-connected"));
  EXPECT_TRUE(p.linked());
  EXPECT_EQ(value_of(p.rig.call("get_status")).find(R"({"state":)"), 0u) << "a driver runs";
  EXPECT_EQ(error_of(p.rig.call("open_pairing_url_again")), "No pairing in progress");

  // Signing out while the service cannot be reached: the unlink gives up, the rest goes on.
  p.service.on("DELETE", "/v1/me/devices/dev-1", Reply::reset_connection());
  EXPECT_EQ(value_of(p.rig.call("sign_out")), "null");
  EXPECT_FALSE(p.linked());
  EXPECT_FALSE(std::filesystem::exists(credentials::credentials_path(p.rig.data_dir)));
  EXPECT_TRUE(p.receiver_parked()) << "the stopped driver handed the receiver back";
  EXPECT_EQ(error_of(p.rig.call("get_status")), "Driver not initialized");
  bool unlink_line = false;
  for (const auto& line : p.rig.fakes.diagnostics->lines()) {
    unlink_line = unlink_line || line.starts_with("Best-effort device unlink failed: ");
  }
  EXPECT_TRUE(unlink_line);

  // A new pairing after the sign-out gets a working driver again.
  p.service.on("POST", "/v1/pair/start", started("https://pair.example/TWO"));
  p.service.on("GET", "/v1/pair/poll", Reply::json(200, approved()));
  EXPECT_EQ(value_of(p.rig.call("start_pairing")), R"({"pair_url":"https://pair.example/TWO"})");
  ASSERT_TRUE(p.wait_for_event("session-connected", 2));
  EXPECT_TRUE(p.wait_for([&] { return p.rig.call("get_status").has_value(); }));
  EXPECT_FALSE(p.receiver_parked()) << "the new driver holds the receiver";
  EXPECT_TRUE(p.rig.fakes.shell->payloads_of("pairing-expired").empty());
  EXPECT_EQ(value_of(p.rig.call("sign_out")), "null");
}

TEST(PairingCommands, CancelAndExpiry) {
  {
    SCOPED_TRACE("cancelled while the poll sleeps");
    PairingRig p;
    p.service.on("POST", "/v1/pair/start", started("https://pair.example/C"));
    p.service.on("GET", "/v1/pair/poll", Reply::json(200, approved()));
    p.clock->hold();
    ASSERT_TRUE(p.rig.call("start_pairing"));
    ASSERT_TRUE(p.clock->wait_for_sleepers(1));
    EXPECT_EQ(value_of(p.rig.call("cancel_pairing")), "null");
    EXPECT_EQ(value_of(p.rig.call("cancel_pairing")), "null");
    EXPECT_EQ(error_of(p.rig.call("open_pairing_url_again")), "No pairing in progress");
    p.clock->open();
    // The clock's holders are the rig's copies only once the poll thread has ended.
    ASSERT_TRUE(p.wait_for([&] { return p.clock.use_count() <= 3; }));
    EXPECT_TRUE(p.service.requests_to("GET", "/v1/pair/poll").empty());
    EXPECT_TRUE(p.rig.fakes.shell->events().empty());
    EXPECT_FALSE(p.linked());
  }
  {
    SCOPED_TRACE("the deadline passes before the first poll");
    PairingRig p;
    p.service.on("POST", "/v1/pair/start", started("https://pair.example/E", 1000));
    ASSERT_TRUE(p.rig.call("start_pairing"));
    ASSERT_TRUE(p.wait_for_event("pairing-expired"));
    EXPECT_TRUE(p.service.requests_to("GET", "/v1/pair/poll").empty());
    EXPECT_EQ(error_of(p.rig.call("open_pairing_url_again")), "No pairing in progress");
  }
}

// A double click: two start_pairing calls whose requests are under way at the same time. The
// pairing each replaces is cancelled, whichever call stored it, so cancel_pairing stops both
// and no approval completes the sign-in afterwards.
TEST(PairingCommands, OverlappingStartsAreBothCancelled) {
  PairingRig p;
  p.service.on("POST", "/v1/pair/start", Reply::held(started("https://pair.example/TWICE")));
  p.service.on("GET", "/v1/pair/poll", Reply::json(200, approved()));
  p.clock->hold();
  const long holders = p.clock.use_count();

  std::promise<Answer> first, second;
  dispatch(p.rig.ctx, "start_pairing", nlohmann::json::object(),
           Responder([&](Answer a) { first.set_value(std::move(a)); }));
  dispatch(p.rig.ctx, "start_pairing", nlohmann::json::object(),
           Responder([&](Answer a) { second.set_value(std::move(a)); }));
  ASSERT_TRUE(p.service.wait_for_requests(2, 10s));
  p.service.release_held();
  EXPECT_TRUE(first.get_future().get());
  EXPECT_TRUE(second.get_future().get());
  ASSERT_TRUE(p.clock->wait_for_sleepers(2)) << "both poll threads run";

  EXPECT_EQ(value_of(p.rig.call("cancel_pairing")), "null");
  p.clock->open();
  ASSERT_TRUE(p.wait_for([&] { return p.clock.use_count() <= holders; }))
      << "a poll thread is still running";
  EXPECT_TRUE(p.service.requests_to("GET", "/v1/pair/poll").empty());
  EXPECT_TRUE(p.rig.fakes.shell->payloads_of("session-connected").empty());
  EXPECT_FALSE(p.linked());
}

TEST(PairingCommands, OpenPairingUrlAgainSaysWhyItFailed) {
  CommandRig rig;
  const auto store = [&](std::string url) {
    shell::PairingSession s;
    s.pair_url = std::move(url);
    ASSERT_TRUE(shell::fill_slot(rig.ctx.state.pairing, s));
  };
  store("https://pair.example/AGAIN");
  EXPECT_EQ(value_of(rig.call("open_pairing_url_again")), "null");
  EXPECT_EQ(rig.opener->opened(), std::vector<std::string>{"https://pair.example/AGAIN"});
  rig.opener->fail_with("no browser");
  EXPECT_EQ(error_of(rig.call("open_pairing_url_again")), "Failed to open URL: no browser");
  rig.opener->fail_with(std::nullopt);
  store("mailto:owl@example.com");  // a pairing page is a web page
  EXPECT_EQ(error_of(rig.call("open_pairing_url_again")),
            "Failed to open URL: refusing to open URL with scheme `mailto`");
}

// An opener that opens whatever it is given, so that the command's own refusals show.
class OpenAnything final : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened.emplace_back(url);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> opened;
};

TEST(AccountCommands, OpenWallUrlOpensOnlyWebMailAndTelephoneAddresses) {
  CommandRig rig;
  auto opener = std::make_shared<OpenAnything>();
  rig.ctx.ports.opener = opener;
  struct Case {
    std::string url;
    std::string error;  // "" when opened
  };
  const std::vector<Case> cases = {
      {"https://lumenwick.app/wall", ""},
      {"http://lumenwick.app/", ""},
      {"mailto:hello@lumenwick.app", ""},
      {"tel:+15550100", ""},
      {"HTTPS://lumenwick.app/terms", ""},
      {"file:///etc/passwd", "Failed to open URL: refusing to open URL with scheme `file`"},
      {"javascript:alert(1)", "Failed to open URL: refusing to open URL with scheme `javascript`"},
      {"/etc/passwd", "Failed to open URL: refusing to open a malformed URL"},
      {"https://a.example/\nx", "Failed to open URL: refusing to open a malformed URL"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    const auto url = nlohmann::json{{"url", c.url}}.dump();
    const auto answer = rig.call("open_wall_url", url);
    EXPECT_EQ(answer ? std::string() : answer.error(), c.error) << c.url;
    if (c.error.empty()) expected_opened.push_back(c.url);
  }
  EXPECT_EQ(opener->opened, expected_opened);
}

TEST(AccountCommands, OptInWithoutASession) {
  CommandRig rig;
  EXPECT_EQ(error_of(rig.call("update_wall_rest_opt_in", R"({"optIn":true})")), "Not signed in");
}

}  // namespace
}  // namespace lumenwick::commands
