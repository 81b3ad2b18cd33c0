// The setup step on fakes.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/commands/setup.h"
#include "lumenwick/util/file.h"
#include "support/command_rig.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;

struct SetupRig : CommandRig {
  SetupInputs inputs() const {
    return SetupInputs{.app = ctx.app,
                       .windows = windows,
                       .launch_at_login = launch,
                       .tray_icon = tray_icon,
                       .monitor = fakes.monitor,
                       .idle_probe = platform::IdleProbe(),
                       .image_decoded = true};
  }
  std::filesystem::path settings_file() const { return data_dir / "settings.json"; }
  std::shared_ptr<testing::RecordingTrayIcon> tray_icon =
      std::make_shared<testing::RecordingTrayIcon>();
};

TEST(Setup, FirstStartTurnsLaunchAtLoginOnOnce) {
  SetupRig rig;
  auto state = setup_app(rig.inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(rig.launch->calls(), std::vector<std::string>{"enable"});
  EXPECT_TRUE(settings::SettingsStore::load(rig.settings_file()).autostart_default_applied);
  ASSERT_EQ(rig.tray_icon->built().size(), 1u);
  EXPECT_EQ(rig.tray_icon->built()[0], tray_look(false, true));
  EXPECT_EQ(tray_look(false, true), (TrayLook{"main-tray",
                                              "Lumenwick",
                                              "",
                                              true,
                                              {{"tray-open", "Open Lumenwick"},
                                               {"tray-reports", "Reports"},
                                               {"", ""},
                                               {"tray-quit", "Quit Lumenwick"}},
                                              false}));
  EXPECT_EQ(tray_look(true, false).title, "0");
  EXPECT_EQ(rig.windows->policies(), std::vector<ActivationPolicy>{ActivationPolicy::Accessory});
  EXPECT_TRUE(state->system_events->with([](auto& r) { return r.has_value(); }).value())
      << "not linked: the receiver waits in its slot";
  EXPECT_FALSE(state->driver->with([](auto& d) { return d.has_value(); }).value());
  // The monitor was started with the channel's sending end: what it sends waits for a driver.
  EXPECT_TRUE(rig.fakes.monitor->push(platform::SystemEvent{platform::SystemEvent::DidWake{}}));

  // A later start after the user turned launch at login off leaves it off.
  const auto written = util::read_file(rig.settings_file()).value();
  ASSERT_TRUE(setup_app(rig.inputs()));
  EXPECT_EQ(rig.launch->calls(), std::vector<std::string>{"enable"});
  EXPECT_EQ(util::read_file(rig.settings_file()).value(), written);
}

TEST(Setup, SettingsAndFailures) {
  {
    SCOPED_TRACE("unparsable settings: read as the defaults, the default applied again");
    SetupRig rig;
    ASSERT_TRUE(util::write_file_atomic(rig.settings_file(), "{not json"));
    ASSERT_TRUE(setup_app(rig.inputs()));
    EXPECT_EQ(rig.launch->calls(), std::vector<std::string>{"enable"});
    settings::AppSettings expected;
    expected.autostart_default_applied = true;
    EXPECT_EQ(settings::SettingsStore::load(rig.settings_file()), expected);
    EXPECT_EQ(rig.windows->window("main")->theme, std::nullopt);
  }
  {
    SCOPED_TRACE("a refusing launch agent is asked once");
    SetupRig rig;
    rig.launch->fail("enable", "no autostart folder");
    ASSERT_TRUE(setup_app(rig.inputs()));
    EXPECT_EQ(rig.fakes.diagnostics->lines(),
              std::vector<std::string>{"Failed to enable autostart: no autostart folder"});
    EXPECT_TRUE(settings::SettingsStore::load(rig.settings_file()).autostart_default_applied);
  }
  {
    SCOPED_TRACE("the saved appearance themes the popover");
    SetupRig rig;
    settings::AppSettings s;
    s.autostart_default_applied = true;
    s.appearance = settings::Appearance::Light;
    ASSERT_TRUE(settings::SettingsStore::save(rig.settings_file(), s));
    ASSERT_TRUE(setup_app(rig.inputs()));
    EXPECT_EQ(rig.windows->window("main")->theme, Theme::Light);
    EXPECT_TRUE(rig.launch->calls().empty());
  }
  {
    SCOPED_TRACE("no data directory stops start-up");
    SetupRig rig;
    rig.fakes.shell->fail_data_dir("no home");
    EXPECT_EQ(setup_app(rig.inputs()).error(), "Failed to get app data dir: no home");
    EXPECT_TRUE(rig.tray_icon->built().empty());
  }
  {
    SCOPED_TRACE("an icon that cannot be built stops start-up");
    SetupRig rig;
    rig.tray_icon->fail("no status notifier host");
    EXPECT_EQ(setup_app(rig.inputs()).error(), "no status notifier host");
  }
}

TEST(Setup, ALinkedComputerGetsItsDriver) {
  SetupRig rig;
  credentials::SessionCreds s;
  s.session_jwt = "jwt";
  s.refresh_token = "r";
  s.base_url = "http://lumenwick.test:9";
  const credentials::CredentialsStore store(rig.fakes.secrets);
  ASSERT_TRUE(store.save_all(credentials::credentials_path(rig.data_dir),
                             {s, credentials::StoredCredentials{"dev", "tok", s.base_url}}));
  auto state = setup_app(rig.inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(rig.tray_icon->built().at(0).title, "0");
  std::optional<driver::Driver> running;
  for (int i = 0; i < 10000 && !running; ++i) {
    running = shell::take_slot(state->driver);
    if (!running) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(running) << "the driver's set-up filled the slot";
  EXPECT_TRUE(running->stop());
}

}  // namespace
}  // namespace lumenwick::commands
