// The catalog commands against the fake service, and the preference commands over
// "settings.json".

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/config/config.h"
#include "lumenwick/util/file.h"
#include "support/command_rig.h"
#include "support/fake_service.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;
using testing::error_of;
using testing::Reply;
using testing::value_of;

void use_server(const CommandRig& rig, const std::string& url) {
  config::Config config = config::Config::defaults();
  config.server_url = url;
  ASSERT_TRUE(util::write_file_atomic(rig.data_dir / "config.json", config.to_json_string()));
}

constexpr std::string_view kCatalog =
    R"({"version":3,"apps":[{"name":"Code","bundle_id":"com.microsoft.VSCode",)"
    R"("category":"Editors & IDEs"}]})";

TEST(CatalogCommands, SyncNowTextsNameTheHostOnly) {
  testing::FakeService service;
  const std::string port = std::to_string(service.port());
  struct Case {
    std::string base_url;
    std::function<void()> arrange;
    std::string error;
  };
  // A port nobody listens on: a stopped service's.
  std::string closed_port;
  {
    testing::FakeService gone;
    closed_port = std::to_string(gone.port());
  }
  const std::vector<Case> cases = {
      {"http://owl:secret@127.0.0.1:" + closed_port + "/api?x=1", [] {}, "can't reach 127.0.0.1"},
      {"http://[::1]:" + closed_port + "/v", [] {}, "can't reach ::1"},
      {"http://127.0.0.1:" + port,
       [&] { service.on("GET", "/v1/watched-apps/catalog", Reply::text(503, "busy")); },
       "127.0.0.1 returned HTTP 503"},
      {"http://127.0.0.1:" + port,
       [&] { service.on("GET", "/v1/watched-apps/catalog", Reply::json(200, R"({"apps":7})")); },
       "127.0.0.1 sent an unreadable catalog"},
  };
  for (const auto& c : cases) {
    CommandRig rig;
    use_server(rig, c.base_url);
    rig.install_driver();
    c.arrange();
    EXPECT_EQ(error_of(rig.call("sync_catalog_now")), c.error) << c.base_url;
    const auto lines = rig.fakes.diagnostics->lines();
    ASSERT_EQ(lines.size(), 1u) << c.base_url;
    EXPECT_TRUE(lines[0].starts_with("Sync Now: catalog fetch from " + c.base_url + " failed: "))
        << lines[0];
    // The reading commands fall back to the built-in catalog instead.
    const auto catalog = rig.call("get_catalog");
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_TRUE((*catalog)["apps"].is_array());
  }
}

TEST(CatalogCommands, FetchedCatalogAndTheDriversCount) {
  testing::FakeService service;
  service.on("GET", "/v1/watched-apps/catalog", Reply::json(200, std::string(kCatalog)));
  CommandRig rig;
  use_server(rig, service.base_url());
  auto driver = rig.install_driver();
  std::thread serve([&] {
    auto command = driver.commands.recv_for(20s);
    if (!command) return;
    if (auto* apply = std::get_if<driver::DriverCommand::ApplyCatalog>(&command->value)) {
      apply->reply.send_or_drop(static_cast<std::uint32_t>(apply->catalog.apps.size() + 6));
    }
  });
  EXPECT_EQ(value_of(rig.call("sync_catalog_now")), R"({"ok":true,"total_apps":7})");
  serve.join();
  EXPECT_EQ(value_of(rig.call("get_catalog")),
            R"({"version":3,"apps":[{"name":"Code","bundle_id":"com.microsoft.VSCode",)"
            R"("category":"Editors & IDEs"}]})");
  EXPECT_EQ(value_of(rig.call("get_watched_apps_catalog")),
            R"([{"name":"Code","bundle_id":"com.microsoft.VSCode","category":"Editors & IDEs"}])");
}

TEST(PreferenceCommands, NotificationPrefs) {
  CommandRig rig;
  const std::string defaults =
      R"({"quiet":false,"cutoff":true,"spotted":true,"milestones":true,"account":true,)"
      R"("permission_prompted":false,"last_milestone_notified":0})";
  EXPECT_EQ(value_of(rig.call("get_notification_prefs")), defaults);
  EXPECT_EQ(value_of(rig.call("get_appearance")), R"("auto")");
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "settings.json")) << "reading writes nothing";

  // Every key is replaced: the ones the argument leaves out take their defaults.
  settings::AppSettings before;
  before.notifications.permission_prompted = true;
  before.notifications.last_milestone_notified = 30;
  before.notifications.cutoff = false;
  before.launch_at_login_prompted = true;
  ASSERT_TRUE(settings::SettingsStore::save(rig.data_dir / "settings.json", before));
  const std::string quiet =
      R"({"quiet":true,"cutoff":true,"spotted":true,"milestones":true,"account":true,)"
      R"("permission_prompted":false,"last_milestone_notified":0})";
  EXPECT_EQ(value_of(rig.call("set_notification_prefs", R"({"prefs":{"quiet":true}})")), quiet);
  EXPECT_EQ(value_of(rig.call("get_notification_prefs")), quiet);
  EXPECT_TRUE(
      settings::SettingsStore::load(rig.data_dir / "settings.json").launch_at_login_prompted)
      << "the other settings are kept";

  // The test notification marks the prompt even while quiet.
  EXPECT_EQ(value_of(rig.call("send_test_notification")), "true");
  EXPECT_TRUE(settings::SettingsStore::load(rig.data_dir / "settings.json")
                  .notifications.permission_prompted);

  rig.fakes.shell->fail_data_dir("no home");
  for (const auto* name : {"get_notification_prefs", "send_test_notification", "get_appearance"}) {
    EXPECT_EQ(error_of(rig.call(name)), "Failed to get app data dir: no home") << name;
  }
}

// The test notification goes through the preferences: shown as a `spotted` notice unless quiet or
// `spotted` keeps it back; the answer is true either way.
TEST(PreferenceCommands, TheTestNotificationFollowsThePreferences) {
  struct Case {
    std::string prefs;
    bool shown;
  };
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"quiet":true})", false},
      {R"({"spotted":false})", false},
      {R"({"cutoff":false,"milestones":false,"account":false})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs);
    CommandRig rig;
    ASSERT_TRUE(rig.call("set_notification_prefs", R"({"prefs":)" + c.prefs + "}"));
    EXPECT_EQ(value_of(rig.call("send_test_notification")), "true");
    using Shown = testing::RecordingNotifier::Shown;
    const std::vector<Shown> expected =
        c.shown ? std::vector<Shown>{{"Lumenwick is watching",
                                      "This is what a notification looks like."}}
                : std::vector<Shown>{};
    EXPECT_EQ(rig.fakes.notifier->shown(), expected);
    EXPECT_TRUE(settings::SettingsStore::load(rig.data_dir / "settings.json")
                    .notifications.permission_prompted);
  }
}

TEST(PreferenceCommands, SetAppearanceThemesEveryWindowAndTellsThePages) {
  CommandRig rig;
  rig.windows->add("reports", {});
  EXPECT_EQ(value_of(rig.call("set_appearance", R"({"appearance":"dark"})")), R"("dark")");
  // A main-thread command runs after the theming that set_appearance handed to the main thread.
  ASSERT_TRUE(rig.call("get_distribution"));
  EXPECT_EQ(rig.windows->window("main")->theme, Theme::Dark);
  EXPECT_EQ(rig.windows->window("reports")->theme, Theme::Dark);
  EXPECT_EQ(rig.fakes.shell->payloads_of("lw:appearance-changed"),
            std::vector<nlohmann::ordered_json>{"dark"});
  EXPECT_EQ(value_of(rig.call("get_appearance")), R"("dark")");

  EXPECT_EQ(value_of(rig.call("set_appearance", R"({"appearance":"auto"})")), R"("auto")");
  ASSERT_TRUE(rig.call("get_distribution"));
  EXPECT_EQ(rig.windows->window("main")->theme, std::nullopt);

  // A save that fails changes nothing else.
  std::filesystem::remove(rig.data_dir / "settings.json");
  std::filesystem::create_directories(rig.data_dir / "settings.json" / "blocked");
  EXPECT_EQ(error_of(rig.call("set_appearance", R"({"appearance":"light"})"))
                .rfind("Failed to save settings: ", 0),
            0u);
  EXPECT_EQ(rig.fakes.shell->payloads_of("lw:appearance-changed").size(), 2u);
}

TEST(InlineCommands, LaunchAtLoginAnswersTheStateAfterTheChange) {
  CommandRig rig;
  rig.launch->ignore_enable(true);
  EXPECT_EQ(value_of(rig.call("set_launch_at_login", R"({"enabled":true})")), "false");
  rig.launch->fail("disable", "agent busy");
  EXPECT_EQ(error_of(rig.call("set_launch_at_login", R"({"enabled":false})")), "agent busy");
  rig.launch->fail("is_enabled", "cannot read agent");
  EXPECT_EQ(error_of(rig.call("get_launch_at_login")), "cannot read agent");
  EXPECT_EQ(rig.launch->calls(),
            (std::vector<std::string>{"enable", "is_enabled", "disable", "is_enabled"}));
}

}  // namespace
}  // namespace lumenwick::commands
