#include "lumenwick/driver/setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/json/error.h"
#include "support/file_modes.h"

namespace lumenwick::driver {
namespace {

using lumenwick::testing::mode_of;
using lumenwick::testing::UmaskScope;
using test::Harness;

const std::string kDefaultUrl = config::Config::defaults().server_url;

TEST(Setup, NoConfigFileGivesDefaultsWithTheBuiltInCatalogSaved) {
  Harness h;  // the data directory does not exist yet
  auto prepared = prepare_driver(h.app());
  ASSERT_TRUE(prepared) << prepared.error();
  config::Config expected;
  expected.watched_apps = test::builtin_ids();
  EXPECT_EQ(prepared->config, expected);
  EXPECT_EQ(prepared->data_dir, h.data_dir);
  EXPECT_EQ(h.read("config.json"), expected.to_json_string());
  EXPECT_TRUE(std::filesystem::exists(h.file("events.db")));

  auto shared = prepared->shared->with([](SharedState& s) { return s; }).value();
  EXPECT_EQ(shared.status, StatusPayload::initial(expected));
  EXPECT_EQ(shared.status.pauses_remaining, 4);
  EXPECT_EQ(shared.config, config_to_payload(expected));
  EXPECT_FALSE(shared.config.monitoring_suspended);
  EXPECT_EQ(shared.settings_sync, settings_sync::SettingsSyncPayload{});
  EXPECT_TRUE(h.diagnostics->lines().empty());
}

TEST(Setup, FreshDataDirAndEventLogAreOwnerOnly) {
  const UmaskScope umask(022);  // the common umask: the default modes let everyone read
  Harness h;                    // neither the data directory nor its parent exist yet
  h.shell->set_data_dir(h.tmp.path() / "share" / "com.lumenwick.desktop");
  auto prepared = prepare_driver(h.app());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(mode_of(prepared->data_dir), 0700u);
  EXPECT_EQ(mode_of(prepared->data_dir / "events.db"), 0600u);
  // The parent is not the application's own: it gets the default mode.
  EXPECT_EQ(mode_of(h.tmp.path() / "share"), 0755u);
}

TEST(Setup, ExistingDataDirIsMadeOwnerOnlyAndItsEventLogKeepsWorking) {
  const UmaskScope umask(022);  // the common umask: the default modes let everyone read
  Harness h;
  h.make_data_dir();  // as an older build left it: 0755, with a log readable by all
  {
    auto log = event_log::EventLog::open(h.file("events.db"));
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(log->append_event("agent_started", test::noon(), "UTC", nlohmann::json::object()));
  }
  std::filesystem::permissions(h.file("events.db"), static_cast<std::filesystem::perms>(0644));
  ASSERT_EQ(mode_of(h.data_dir), 0755u);

  auto prepared = prepare_driver(h.app());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(mode_of(h.data_dir), 0700u);
  EXPECT_EQ(h.row_types(), std::vector<std::string>{"agent_started"});
  auto log = event_log::EventLog::open(h.file("events.db"));
  ASSERT_TRUE(log) << log.error().to_string();
  EXPECT_TRUE(log->append_event("agent_stopped", test::noon(), "UTC", nlohmann::json::object()));
}

TEST(Setup, TemporariesOfWritesCutShortGoOnceAMinuteOld) {
  Harness h;
  h.make_data_dir();
  // What crashes in the middle of writes leave: one temporary a minute and more old, one of a
  // write at work (written moments ago by the handle's clock).
  const auto now = h.clock->now_utc();
  const std::pair<const char*, std::chrono::seconds> files[] = {
      {".alive.json.0123456789abcdef.tmp", std::chrono::seconds(61)},
      {".settings.json.fedcba9876543210.tmp", std::chrono::seconds(20)}};
  for (const auto& [name, age] : files) {
    h.write(name, "{");
    const auto ns = (now - age).time_since_epoch().count();
    const timespec times[2] = {{ns / 1'000'000'000, 0}, {ns / 1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, h.file(name).c_str(), times, 0), 0);
  }
  auto prepared = prepare_driver(h.app());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_FALSE(std::filesystem::exists(h.file(".alive.json.0123456789abcdef.tmp")));
  EXPECT_TRUE(std::filesystem::exists(h.file(".settings.json.fedcba9876543210.tmp")));
}

TEST(Setup, ExistingConfigIsKeptAndRewrittenOnlyForTheCatalog) {
  Harness h;
  config::Config stored;
  stored.watched_apps = test::builtin_ids();
  stored.grace_seconds = 120;
  stored.pauses_used_this_month = 3;
  // Written indented: a file the driver does not need to rewrite stays byte for byte.
  const std::string indented = nlohmann::ordered_json::parse(stored.to_json_string()).dump(2);
  h.write("config.json", indented);
  auto prepared = prepare_driver(h.app());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->config, stored);
  EXPECT_EQ(h.read("config.json"), indented);
  EXPECT_EQ(prepared->shared->with([](SharedState& s) { return s.status.pauses_remaining; }), 1);
}

TEST(Setup, UnparsableConfigFailsWithTheReadersText) {
  Harness h;
  h.write("config.json", "{\"windows_by_weekday\":{},");
  auto expected = config::Config::from_json_string("{\"windows_by_weekday\":{},");
  ASSERT_FALSE(expected);
  auto prepared = prepare_driver(h.app());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), expected.error().to_string());
  EXPECT_NE(prepared.error().find("line 1"), std::string::npos) << prepared.error();
}

TEST(Setup, ConfigThatIsNotUtf8TextFailsTheRead) {
  // Read as text: bytes that are not UTF-8 fail the read before any JSON is looked at, also
  // when they stand inside a JSON string.
  for (const std::string& text :
       {std::string("{\"server_url\":\"\xff\"}"), std::string("\xc3\x28")}) {
    Harness h;
    h.write("config.json", text);
    auto prepared = prepare_driver(h.app());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "stream did not contain valid UTF-8");
  }
}

TEST(Setup, UnreadableConfigAndUnknownDataDirFail) {
  Harness h;
  h.make_data_dir();
  std::filesystem::create_directory(h.file("config.json"));  // a directory cannot be read
  auto prepared = prepare_driver(h.app());
  ASSERT_FALSE(prepared);
  EXPECT_FALSE(prepared.error().empty());

  Harness h2;
  h2.shell->fail_data_dir("no home");
  auto p2 = prepare_driver(h2.app());
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error(), "Failed to get app data dir: no home");
}

TEST(Setup, LoopbackServerUrlIsReplacedAndSaved) {
  for (const std::string url : {"http://127.0.0.1:8787", "http://localhost:3000",
                                "http://api.localhost", "http://[::1]:80"}) {
    SCOPED_TRACE(url);
    Harness h;
    config::Config stored;
    stored.watched_apps = test::builtin_ids();
    stored.server_url = url;
    h.write("config.json", stored.to_json_string());
    auto prepared = prepare_driver(h.app());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->config.server_url, kDefaultUrl);
    auto saved = config::Config::from_json_string(h.read("config.json").value()).value();
    EXPECT_EQ(saved.server_url, kDefaultUrl);
  }
}

TEST(Setup, LoopbackCredentialsAreDeletedWithADiagnosticAndTheStartGoesOn) {
  struct Case {
    std::string device_url;
    std::string session_url;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com", "http://127.0.0.1:9000", true},
      {"http://localhost:9000", "https://api.example.com", true},
      {"https://api.example.com", "https://api.example.com", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.device_url + " / " + tc.session_url);
    Harness h;
    h.store_credentials(tc.device_url, tc.session_url);
    h.write("server_nights.json", "{}");
    auto prepared = prepare_driver(h.app());
    ASSERT_TRUE(prepared) << prepared.error();
    const bool present = std::filesystem::exists(h.file("credentials.json"));
    EXPECT_EQ(present, !tc.deleted);
    EXPECT_EQ(std::filesystem::exists(h.file("server_nights.json")), !tc.deleted);
    EXPECT_EQ(h.diagnostics->contains(kDevCredentialsLine), tc.deleted);
    EXPECT_EQ(h.diagnostics->lines().size(), tc.deleted ? 1u : 0u);
  }
}

TEST(Setup, EventLogThatCannotBeOpenedFails) {
  Harness h;
  h.make_data_dir();
  std::filesystem::create_directory(h.file("events.db"));
  auto prepared = prepare_driver(h.app());
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().starts_with("Database error: ")) << prepared.error();

  Harness h2;
  h2.shell->set_data_dir(h2.tmp.path() / std::string("bad\xff", 4));
  auto p2 = prepare_driver(h2.app());
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error(), "Invalid path to event log");
}

// ---- the start routine, with real threads ----

struct StartRig {
  Harness h;
  std::shared_ptr<test::NappingClock> clock = std::make_shared<test::NappingClock>(test::noon());
  std::optional<platform::SystemEventSender> sender;

  StartRig() {
    auto [tx, rx] = util::channel<platform::SystemEvent>();
    sender.emplace(std::move(tx));
    (void)fill_slot(h.receiver_slot, std::move(rx));
  }
  app::AppHandle app() const { return h.app(clock); }
  bool receiver_parked() const {
    return h.receiver_slot->with([](auto& s) { return s.has_value(); }).value();
  }
  bool driver_present() const {
    return h.driver_slot->with([](auto& s) { return s.has_value(); }).value();
  }
  // Starts and waits for the ready callback; answers whether it ran and whether the driver was
  // already in the slot when it did.
  std::pair<bool, bool> start_and_wait() {
    auto ran = std::make_shared<std::promise<bool>>();
    auto fut = ran->get_future();
    auto slot = h.driver_slot;
    start_driver_if_linked(app(), h.driver_slot, h.receiver_slot, {}, [ran, slot] {
      ran->set_value(slot->with([](auto& s) { return s.has_value(); }).value());
    });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, false};
    return {true, fut.get()};
  }
  // Stops a running driver and parks its receiver again.
  void stop_driver() {
    auto d = take_slot(h.driver_slot);
    if (!d) return;
    auto rx = d->stop();
    if (rx) (void)fill_slot(h.receiver_slot, std::move(*rx));
  }
};

TEST(StartDriver, NotLinkedRunsTheCallbackAtOnceAndLeavesTheReceiver) {
  StartRig rig;
  bool ran = false;
  start_driver_if_linked(rig.app(), rig.h.driver_slot, rig.h.receiver_slot, {},
                         [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(rig.receiver_parked());
  EXPECT_FALSE(rig.driver_present());
  // A session record alone is not linked either.
  rig.h.store_credentials("", "https://api.example.com", /*with_device=*/false);
  ran = false;
  start_driver_if_linked(rig.app(), rig.h.driver_slot, rig.h.receiver_slot, {},
                         [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(rig.receiver_parked());
}

TEST(StartDriver, UnknownDataDirDropsTheCallbackUnrun) {
  StartRig rig;
  rig.h.shell->fail_data_dir("no home");
  bool ran = false;
  start_driver_if_linked(rig.app(), rig.h.driver_slot, rig.h.receiver_slot, {},
                         [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(rig.receiver_parked());
  EXPECT_EQ(rig.h.diagnostics->lines(),
            std::vector<std::string>{"start_driver_if_linked: failed to get app data dir: Failed "
                                     "to get app data dir: no home"});
}

TEST(StartDriver, LinkedStartsADriverThenASecondStartFindsTheSlotEmpty) {
  StartRig rig;
  rig.h.store_credentials("https://api.example.com", "https://api.example.com");
  rig.h.monitor->set_frontmost(platform::ForegroundApp{"com.front.app", "Front"});

  auto [ran, driver_there] = rig.start_and_wait();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(driver_there);  // stored before the callback ran
  EXPECT_FALSE(rig.receiver_parked());

  auto status = rig.h.driver_slot->with([](std::optional<Driver>& d) { return d->get_status(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "idle");
  EXPECT_EQ(status->pauses_remaining, 4);

  bool second = false;
  start_driver_if_linked(rig.app(), rig.h.driver_slot, rig.h.receiver_slot, {},
                         [&] { second = true; });
  EXPECT_TRUE(second);
  EXPECT_FALSE(rig.receiver_parked());

  rig.stop_driver();
  EXPECT_TRUE(rig.receiver_parked());
  EXPECT_EQ(rig.h.shell->last_title(), "");
}

TEST(StartDriver, FailedSetUpParksTheReceiverAgainSoALaterStartWorks) {
  StartRig rig;
  rig.h.store_credentials("https://api.example.com", "https://api.example.com");
  rig.h.write("config.json", "not json");

  auto [ran, driver_there] = rig.start_and_wait();
  ASSERT_TRUE(ran);
  EXPECT_FALSE(driver_there);
  EXPECT_FALSE(rig.driver_present());
  const auto reader = config::Config::from_json_string("not json").error().to_string();
  EXPECT_EQ(rig.h.diagnostics->lines(),
            std::vector<std::string>{"Failed to initialize driver: " + reader});
  // Mended: the receiver is back in its slot instead of being lost.
  EXPECT_TRUE(rig.receiver_parked());

  // Once the file is repaired, the next start (a later pairing) gets a driver.
  std::filesystem::remove(rig.h.file("config.json"));
  auto [ran2, driver2] = rig.start_and_wait();
  ASSERT_TRUE(ran2);
  EXPECT_TRUE(driver2);
  rig.stop_driver();
}

TEST(StartDriver, WriteProtectedEventLogFailsTheSetUpAndNoDriverRuns) {
  StartRig rig;
  rig.h.store_credentials("https://api.example.com", "https://api.example.com");
  {
    auto log = event_log::EventLog::open(rig.h.file("events.db"));
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE(log->append_event("agent_started", test::noon(), "UTC", nlohmann::json::object()));
  }
  std::filesystem::permissions(rig.h.file("events.db"), std::filesystem::perms::owner_read);
  // The set-up thread starts from this thread and inherits what it may write.
  const lumenwick::testing::FileModesBind modes(rig.h.file("events.db"));
  if (!modes.binds()) GTEST_SKIP() << modes.reason();

  auto [ran, driver_there] = rig.start_and_wait();
  ASSERT_TRUE(ran);
  EXPECT_FALSE(driver_there);
  EXPECT_FALSE(rig.driver_present());
  EXPECT_EQ(rig.h.diagnostics->lines(),
            std::vector<std::string>{
                "Failed to initialize driver: Database error: attempt to write a readonly "
                "database"});
  EXPECT_TRUE(rig.receiver_parked());
  rig.stop_driver();  // only if one ran after all
}

TEST(StartDriver, PoisonedDriverSlotStopsTheNewDriverAndParksTheReceiver) {
  StartRig rig;
  rig.h.store_credentials("https://api.example.com", "https://api.example.com");
  try {
    (void)rig.h.driver_slot->with([](auto&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::exception&) {
  }
  std::promise<void> ready;
  auto done = ready.get_future();
  start_driver_if_linked(rig.app(), rig.h.driver_slot, rig.h.receiver_slot, {},
                         [&ready] { ready.set_value(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The set-up took the receiver back from the driver nobody can reach before it said so.
  EXPECT_TRUE(rig.receiver_parked());

  // A later start, into a slot that works, gets the system's events through it.
  rig.h.driver_slot = std::make_shared<util::Guarded<std::optional<Driver>>>();
  auto [ran, driver_there] = rig.start_and_wait();
  ASSERT_TRUE(ran);
  ASSERT_TRUE(driver_there);
  rig.sender->send(platform::SystemEvent::AgentStarted{});
  // Two round trips: the pass that answers the second began after the first answer, so after
  // the event was sent, and its intake took the event first.
  for (int i = 0; i < 2; ++i) {
    auto trip = rig.h.driver_slot->with(
        [](std::optional<Driver>& d) { return d->set_usage_tracking({.enabled = false}); });
    ASSERT_TRUE(trip && *trip);
  }
  EXPECT_EQ(rig.h.row_types(), std::vector<std::string>{"agent_started"});
  rig.stop_driver();
  EXPECT_TRUE(rig.receiver_parked());
}

}  // namespace
}  // namespace lumenwick::driver
