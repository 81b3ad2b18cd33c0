#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/shell/app_state.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// Waits until the detached driver thread has ended, which closes the command queue; nothing
// signals that end, so this polls, with a deadline far beyond any pass.
bool wait_until_not_running(const Driver& d, std::chrono::seconds deadline = 30s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (d.request_override()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ReplyChannel, DeliversOrHandsTheValueBackWhenTheCallerDoesNotTakeIt) {
  struct Case {
    std::string name;
    // What the caller's end does before (and after) the answer is sent.
    std::function<void(ReplyReceiver<int>&)> before, after;
    std::optional<int> handed_back;
  };
  const auto wait = [](ReplyReceiver<int>& rx) { (void)rx.recv_for(1ms); };
  const auto drop = [](ReplyReceiver<int>& rx) { auto gone = std::move(rx); };
  const auto nothing = [](ReplyReceiver<int>&) {};
  const std::vector<Case> cases = {
      {"the caller timed out first", wait, nothing, 5},
      {"the caller dropped its end first", drop, nothing, 5},
      {"delivered, then the caller's end dropped unread", nothing, drop, 5},
      {"delivered and taken", nothing,
       [](ReplyReceiver<int>& rx) { EXPECT_EQ(rx.recv_for(0s), 5); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = reply_channel<int>();
    c.before(rx);
    std::vector<int> back;
    tx.send(5, [&back](int v) { back.push_back(v); });
    c.after(rx);
    { auto end = std::move(rx); }
    EXPECT_EQ(back, c.handed_back ? std::vector<int>{*c.handed_back} : std::vector<int>{});
  }
  {
    // An answer that only informs is dropped when nobody takes it.
    auto [tx, rx] = reply_channel<int>();
    tx.send_or_drop(6);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.caller_gone());
  }
  {
    auto [tx, rx] = reply_channel<int>();
    EXPECT_FALSE(tx.caller_gone());
    tx.send_or_drop(5);
    EXPECT_EQ(rx.recv_for(1ms), 5);
  }
  {
    auto [tx, rx] = reply_channel<int>();
    EXPECT_EQ(rx.recv_for(1ms), std::unexpected(ReplyError::Timeout));
    EXPECT_TRUE(tx.caller_gone());
  }
  {
    auto [tx, rx] = reply_channel<int>();
    { auto dropped = std::move(tx); }  // the driver dropped the reply
    EXPECT_EQ(rx.recv_for(1s), std::unexpected(ReplyError::Closed));
  }
  {
    // A reply from another thread while the caller waits.
    auto [tx, rx] = reply_channel<int>();
    std::thread t([s = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      s.send_or_drop(8);
    });
    EXPECT_EQ(rx.recv_for(5s), 8);
    t.join();
  }
}

// A handle over a queue nobody reads, with a short reply wait.
struct Unanswered {
  CommandReceiver receiver;
  Driver driver;
  static Unanswered make(std::chrono::milliseconds wait) {
    auto [tx, rx] = util::channel<DriverCommand>();
    app::DriverTimings t;
    t.reply_timeout = wait;
    auto shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state({}));
    return Unanswered{std::move(rx), Driver(std::move(tx), shared, "/nonexistent", t)};
  }
};

TEST(DriverHandle, ProductionWaitIsFiveSeconds) {
  EXPECT_EQ(app::DriverTimings{}.reply_timeout, std::chrono::seconds(5));
  EXPECT_EQ(app::DriverTimings{}.pass_sleep, std::chrono::milliseconds(50));
}

TEST(DriverHandle, UnansweredCommandsTimeOutAndClosedQueuesAreNotRunning) {
  auto u = Unanswered::make(30ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = u.driver.request_pause_today();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Driver did not respond in time");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  EXPECT_EQ(u.driver.sync_catalog_now({}).error(), "Driver did not respond in time");
  EXPECT_EQ(u.driver
                .set_config({.downtime_start = "21:00",
                             .downtime_end = "06:00",
                             .mode = "Public",
                             .grace_seconds = 120})
                .error(),
            "Driver did not respond in time");
  EXPECT_EQ(u.driver.set_usage_tracking({.enabled = true}).error(),
            "Driver did not respond in time");
  EXPECT_EQ(u.driver.set_idle_threshold({.seconds = 100}).error(),
            "Driver did not respond in time");
  EXPECT_EQ(u.driver.stop().error(), "Driver did not respond in time");
  EXPECT_TRUE(u.driver.request_override());  // no reply to wait for

  // The driver dropped a reply channel without answering: the same text.
  while (u.receiver.try_recv()) {
  }
  std::thread answerer([&] { (void)u.receiver.recv_for(5s); });  // drops the command unanswered
  auto dropped = u.driver.request_pause_today();
  answerer.join();
  EXPECT_EQ(dropped.error(), "Driver did not respond in time");

  // The driver thread has ended: every send fails.
  u.receiver = CommandReceiver{};
  EXPECT_EQ(u.driver.request_pause_today().error(), "Driver event loop is not running");
  EXPECT_EQ(u.driver.request_override().error(), "Driver event loop is not running");
  EXPECT_EQ(u.driver.sync_catalog_now({}).error(), "Driver event loop is not running");
  EXPECT_EQ(u.driver.stop().error(), "Driver event loop is not running");
}

TEST(DriverHandle, ASecondCommandWaitsForTheSlotLockFirst) {
  auto u = Unanswered::make(300ms);
  auto slot = std::make_shared<util::Guarded<std::optional<Driver>>>();
  (void)fill_slot(slot, std::move(u.driver));

  auto call = [slot] {
    return shell::with_driver(slot, [](const Driver& d) { return d.request_pause_today(); });
  };
  auto first = std::async(std::launch::async, call);
  // The first command on the queue: its caller holds the slot lock and waits for the reply.
  auto first_command = u.receiver.recv_for(10s);
  ASSERT_TRUE(first_command);
  auto* first_pause = std::get_if<DriverCommand::RequestPauseToday>(&first_command->value);
  ASSERT_NE(first_pause, nullptr);

  auto second = std::async(std::launch::async, call);
  auto second_command = u.receiver.recv_for(10s);
  ASSERT_TRUE(second_command);
  // The second command was sent only after the first caller had given up its wait and left the
  // lock.
  EXPECT_TRUE(first_pause->reply.caller_gone());
  EXPECT_EQ(first.get().error(), "Driver did not respond in time");
  EXPECT_EQ(second.get().error(), "Driver did not respond in time");
}

TEST(DriverHandle, PublishedStateIsCopiedOutAndDefaultsOnAPoisonedLock) {
  auto u = Unanswered::make(10ms);
  config::Config c;
  c.pauses_used_this_month = 1;
  (void)u.driver.shared()->with([&](SharedState& s) { s.status = StatusPayload::initial(c); });
  EXPECT_EQ(u.driver.get_status().pauses_remaining, 3);
  try {
    (void)u.driver.shared()->with([](SharedState&) -> int { throw std::runtime_error("x"); });
  } catch (const std::exception&) {
  }
  EXPECT_EQ(u.driver.get_status(), StatusPayload::default_status());
  EXPECT_EQ(u.driver.get_config(), ConfigPayload::default_view());
  EXPECT_EQ(u.driver.get_config().downtime_start, "21:00");
  EXPECT_EQ(u.driver.get_config().downtime_end, "06:00");
  EXPECT_EQ(u.driver.get_settings_sync_status(), settings_sync::SettingsSyncPayload{});
}

TEST(DriverHandle, UsageReaderOpensTheLogOrAnswersTheErrorText) {
  Harness h;
  h.make_data_dir();
  auto log = Driver::open_usage_reader(h.data_dir);
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(std::filesystem::exists(h.file("events.db")));
  auto bad = Driver::open_usage_reader(h.tmp.path() / std::string("x\xc3", 2));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid path to event log");
  auto missing = Driver::open_usage_reader(h.tmp.path() / "no" / "such" / "dir");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Database error: ")) << missing.error();
}

TEST(DriverHandle, ResolveServerUrl) {
  const std::string def = config::Config::defaults().server_url;
  {
    Harness h;  // nothing stored, no directory
    EXPECT_EQ(Driver::resolve_server_url(h.data_dir), def);
  }
  {
    Harness h;
    h.write("config.json", "{broken");
    EXPECT_EQ(Driver::resolve_server_url(h.data_dir), def);
    config::Config c;
    c.server_url = "https://config.example";
    h.write("config.json", c.to_json_string());
    EXPECT_EQ(Driver::resolve_server_url(h.data_dir), "https://config.example");
    h.store_credentials("", "https://session.example", /*with_device=*/false);
    EXPECT_EQ(Driver::resolve_server_url(h.data_dir), "https://session.example");
    h.store_credentials("https://device.example", "https://session.example");
    EXPECT_EQ(Driver::resolve_server_url(h.data_dir), "https://device.example");
  }
}

TEST(DriverHandle, ThreadedRoundTripAgainstARunningDriver) {
  Harness h;
  auto clock = std::make_shared<test::NappingClock>(test::noon());
  auto prepared = prepare_and_start(h, clock);
  ASSERT_TRUE(prepared);
  Driver& d = *prepared;
  auto pause = d.request_pause_today();
  ASSERT_TRUE(pause) << pause.error();
  EXPECT_TRUE(pause->applied);
  EXPECT_EQ(pause->pauses_remaining, 3u);
  EXPECT_EQ(d.set_idle_threshold({.seconds = 59}).error(),
            "Invalid idle threshold: idle_threshold_secs must be between 60 and 600");
  EXPECT_TRUE(d.set_usage_tracking({.enabled = false}));
  EXPECT_EQ(d.sync_catalog_now(watched_apps::bundled_catalog()).value(),
            watched_apps::bundled_catalog().apps.size());
  auto rx = d.stop();
  ASSERT_TRUE(rx) << rx.error();
  // After the loop ended, the queue is closed once the thread is gone.
  ASSERT_TRUE(wait_until_not_running(d));
  EXPECT_EQ(d.request_override().error(), "Driver event loop is not running");
}

TEST(DriverHandle, DriverThreadThatCannotOpenTheLogEndsAndCommandsSayNotRunning) {
  Harness h;
  auto clock = std::make_shared<test::NappingClock>(test::noon());
  auto app = h.app(clock);
  auto prepared = prepare_driver(app);
  ASSERT_TRUE(prepared) << prepared.error();
  // The file goes away between the set-up's check and the driver thread's own open.
  std::filesystem::remove(h.file("events.db"));
  std::filesystem::create_directory(h.file("events.db"));
  auto [etx, erx] = util::channel<platform::SystemEvent>();
  auto d = Driver::start(test::loop_inputs(h, app, std::move(*prepared), std::move(erx)));
  ASSERT_TRUE(d);
  ASSERT_TRUE(wait_until_not_running(*d));
  EXPECT_EQ(d->request_pause_today().error(), "Driver event loop is not running");
  EXPECT_EQ(d->get_status().state, "idle");  // the initial status stays readable
  EXPECT_EQ(d->get_status().pauses_remaining, 4);
  ASSERT_EQ(h.diagnostics->lines().size(), 1u);
  EXPECT_TRUE(h.diagnostics->lines()[0].starts_with("Failed to open event log: "));
  // The receiver is back in its slot, so a later start still gets the system's events.
  auto parked = take_slot(h.receiver_slot);
  ASSERT_TRUE(parked);
  EXPECT_TRUE(etx.send(platform::SystemEvent::DidWake{}));
  EXPECT_TRUE(parked->try_recv().has_value());
}

}  // namespace
}  // namespace lumenwick::driver
