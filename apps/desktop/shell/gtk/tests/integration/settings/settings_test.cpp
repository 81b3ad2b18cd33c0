// The settings view in the real window shell: the built front end on our scheme in WebKitGTK,
// the command layer and a driver behind it (the computer is linked before the application
// starts), and the Lumenwick service played by the fake service under a test host name. The
// Duzudi pane's time fields are edited with key presses sent by xdotool to the display, and
// "config.json" changes through set_config. Every pane is saved as a picture in both themes.
// An Xvfb and a dbus-daemon of the suite's own, stopped by their process ids; xdotool runs once
// per key sequence and is waited for.

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../../tray/tests/integration/tray_bus/bus_rig.h"
#include "../support/page_calls.h"
#include "../support/private_display.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/config/config.h"
#include "lumenwick/shell/app_state.h"
#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/util/file.h"
#include "support/fake_service.h"
#include "support/fixed_device_name.h"
#include "support/fixed_time_zone_source.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_notifier.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "x_window.h"

extern char** environ;

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::Reply;
using namespace std::chrono_literals;

// The application refuses loopback service addresses, so the fake service is reached by this
// name, mapped to loopback for the service client only.
constexpr std::string_view kServiceHost = "service.lumenwick.test";

class RecordingExit final : public commands::ProcessExit {
 public:
  void exit(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// A fixed zone in which it is around noon now, so that no downtime window is open and the
// present moment lies outside every window the pane may save.
std::string zone_at_noon() {
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const int utc_hour =
      static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(now - day).count());
  const int offset = 12 - utc_hour;  // -11 .. 12
  if (offset == 0) return "UTC";
  // The Etc zones carry the opposite sign: Etc/GMT-3 is three hours ahead of UTC.
  return offset > 0 ? "Etc/GMT-" + std::to_string(offset) : "Etc/GMT+" + std::to_string(-offset);
}

// Runs xdotool with `args` on the display and waits for it; answers its exit status.
int run_xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  // The GTK loop keeps running while xdotool types, so the page sees each key as it comes.
  spin_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool xdotool_installed() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "xdotool")) return true;
  }
  return false;
}

class SettingsInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<lumenwick::testing::PrivateBus>(dir_.path());
    if (bus_->missing())
      GTEST_SKIP() << "dbus-daemon is not installed (scripts/bootstrap installs it)";
    ASSERT_FALSE(bus_->address().empty()) << "the private dbus-daemon did not come up";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    const std::string no_system_bus = "unix:path=" + (dir_.path() / "no-system-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_system_bus.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WAYLAND_DISPLAY");
    watcher_ = std::make_unique<lumenwick::testing::FakeWatcher>(bus_->address());
    ASSERT_TRUE(watcher_->ready()) << "the fake status-bar host did not come up";

    display_ = std::make_unique<lumenwick::testing::PrivateDisplay>();
    if (display_->name().empty())
      GTEST_SKIP() << "Xvfb did not start (scripts/bootstrap installs it)";
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open the private display";

    // A linked computer: the configuration and both credential records are there at start.
    data_ = dir_.path() / "data";
    std::filesystem::create_directories(data_);
    config::Config config = config::Config::defaults();
    config.server_url = service_.base_url_for(kServiceHost);
    ASSERT_TRUE(util::write_file_atomic(data_ / "config.json", config.to_json_string()));
    credentials::SessionCreds session;
    session.session_jwt = "session-token";
    session.refresh_token = "refresh-token";
    session.base_url = config.server_url;
    session.handle = "night_owl";
    session.email = "owl@example.test";
    credentials::StoredCredentials device{
        .device_id = "2f0e6c1a-8d4b-4f7e-9a35-0c1d2e3f4a5b",
        .device_token = "device-token",
        .base_url = config.server_url,
    };
    ASSERT_TRUE(credentials::CredentialsStore(secrets_).save_all(
        credentials::credentials_path(data_), {.session = session, .device = device}));
    service_.on("GET", "/v1/me",
                Reply::json(200, R"({"email":"owl@example.test","handle":"night_owl",)"
                                 R"("wall_rest_opt_in":false,)"
                                 R"("streak":{"current_days":3,"longest_days":5}})"));

    Services services = production_services();
    services.exit = exit_;
    services.data_dir = data_;
    services.opener = opener_;
    services.app.secrets = secrets_;
    services.app.zones = std::make_shared<lumenwick::testing::FixedTimeZoneSource>(zone_at_noon());
    services.app.notifier = std::make_shared<lumenwick::testing::RecordingNotifier>();
    services.app.device_name = std::make_shared<lumenwick::testing::FixedDeviceName>("Test laptop");
    services.app.client_options.resolve = {service_.resolve_entry(kServiceHost)};
    services.launch_at_login = std::make_shared<XdgAutostart>(
        dir_.path() / "home" / ".config" / "autostart", "/usr/bin/lumenwick");
    auto app = Application::start(std::move(services), {"lumenwick"});
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(spin_until([&] { return app_->ready() || app_->exit_code() != 0; }));
    ASSERT_TRUE(app_->ready()) << "the setup step failed";
    ASSERT_TRUE(
        page_shows("const el = document.querySelector('#app > .popover');"
                   "return el ? el.dataset.screen : null;",
                   R"("main")", 30s))
        << "the linked computer's popover did not reach its main screen";
  }

  void TearDown() override {
    // As quitting does: the driver's thread stops before the application and the process end,
    // since it uses the time-zone database and the event log.
    if (app_) {
      if (auto running = shell::take_slot(app_->context().state.driver)) (void)running->stop();
    }
    app_.reset();
    watcher_.reset();
    bus_.reset();
    display_.reset();
  }

  Shell& shell() const { return app_->shell(); }
  WebKitWebView* view() const { return shell().web_view("main"); }
  std::string page(const std::string& body) const { return in_page(view(), body); }

  bool page_shows(const std::string& body, const std::string& expected,
                  std::chrono::milliseconds limit = 20s) const {
    std::string last;
    const bool ok = spin_until(
        [&] {
          last = page(body);
          return last == expected;
        },
        limit);
    if (!ok) ADD_FAILURE() << "the page answered " << last << ", not " << expected;
    return ok;
  }

  // Shows the popover and gives it the keyboard, as a click on the status icon does.
  void show_focused() {
    ASSERT_TRUE(shell().show("main"));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view()));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(toplevel) != FALSE; }));
    settle_display();
    const auto xid = x_window_of(toplevel);
    ASSERT_EQ(run_xdotool({"windowfocus", "--sync", std::to_string(xid)}), 0);
    settle_display();
  }

  void open_settings_on(const std::string& pane) {
    if (page("return document.querySelector('.settings-panel') !== null;") != "true") {
      ASSERT_EQ(page("document.getElementById('settingsBtn').click(); return 1;"), "1");
      ASSERT_TRUE(page_shows("return document.querySelector('.settings-panel') !== null;", "true"));
    }
    ASSERT_EQ(page("document.querySelector('[data-pane=\"" + pane + "\"]').click(); return 1;"),
              "1");
  }

  config::Config saved_config() const {
    const auto text = util::read_file(data_ / "config.json");
    if (!text) return config::Config::defaults();
    auto config = config::Config::from_json_string(*text);
    return config ? *config : config::Config::defaults();
  }

  lumenwick::testing::TempDir dir_;
  std::filesystem::path data_;
  FakeService service_{std::chrono::seconds(120)};
  std::shared_ptr<lumenwick::testing::InMemorySecretStore> secrets_ =
      std::make_shared<lumenwick::testing::InMemorySecretStore>();
  std::shared_ptr<lumenwick::testing::RecordingOpener> opener_ =
      std::make_shared<lumenwick::testing::RecordingOpener>();
  std::shared_ptr<RecordingExit> exit_ = std::make_shared<RecordingExit>();
  std::unique_ptr<lumenwick::testing::PrivateBus> bus_;
  std::unique_ptr<lumenwick::testing::FakeWatcher> watcher_;
  std::unique_ptr<lumenwick::testing::PrivateDisplay> display_;
  std::unique_ptr<Application> app_;
};

// The events the pane listens to, as each field fires them, with the value at that moment.
constexpr const char* kRecordEvents =
    "window.__fieldEvents = [];"
    "for (const id of ['startTime', 'endTime']) {"
    "  const field = document.getElementById(id);"
    "  for (const type of ['input', 'change', 'blur'])"
    "    field.addEventListener(type, () => window.__fieldEvents.push(id + ' ' + type + ' ' + "
    "field.value));"
    "}"
    "return 1;";

TEST_F(SettingsInShell, TimeFieldsEditedWithKeyPressesReachConfigJson) {
  if (!xdotool_installed())
    GTEST_SKIP() << "xdotool is not installed (scripts/bootstrap installs it)";
  ASSERT_NO_FATAL_FAILURE(show_focused());
  ASSERT_NO_FATAL_FAILURE(open_settings_on("curfew"));
  ASSERT_TRUE(
      page_shows("return [document.getElementById('startTime').value,"
                 " document.getElementById('endTime').value];",
                 R"(["21:00","06:00"])"));
  // The field is a time field of its own here, not a text box: it reads and writes HH:MM.
  EXPECT_EQ(page("return document.getElementById('startTime').type;"), R"("time")");
  ASSERT_EQ(page(kRecordEvents), "1");

  // The start one hour earlier: the hour part steps down with the arrow key.
  ASSERT_EQ(page("document.getElementById('startTime').focus(); return 1;"), "1");
  ASSERT_EQ(run_xdotool({"key", "--delay", "120", "Down"}), 0);
  EXPECT_TRUE(page_shows("return document.getElementById('startTime').value;", R"("20:00")"));
  EXPECT_TRUE(spin_until(
      [&] {
        return saved_config().default_window.start == config::TimeOfDay{20, 0};
      },
      10s))
      << "config.json still starts at " << saved_config().default_window.start.to_string();

  // The end at 05:15: the hour steps down, the minutes are typed.
  ASSERT_EQ(page("document.getElementById('endTime').focus(); return 1;"), "1");
  ASSERT_EQ(run_xdotool({"key", "--delay", "120", "Down", "Right", "1", "5"}), 0);
  EXPECT_TRUE(page_shows("return document.getElementById('endTime').value;", R"("05:15")"));
  EXPECT_TRUE(spin_until(
      [&] {
        const auto window = saved_config().default_window;
        return window.start == config::TimeOfDay{20, 0} && window.end == config::TimeOfDay{5, 15};
      },
      10s))
      << "config.json holds " << saved_config().default_window.start.to_string() << " to "
      << saved_config().default_window.end.to_string();
  std::printf("time field events: %s\n", page("return window.__fieldEvents;").c_str());
  EXPECT_TRUE(page_shows("return document.getElementById('downtimeError').textContent;", R"("")"));

  // A start the rules refuse is shown under the fields and never saved.
  ASSERT_EQ(page("document.getElementById('startTime').focus(); return 1;"), "1");
  ASSERT_EQ(run_xdotool({"key", "--delay", "120", "Down"}), 0);
  EXPECT_TRUE(page_shows("return document.getElementById('startTime').value;", R"("19:00")"));
  EXPECT_TRUE(page_shows("return document.getElementById('downtimeError').textContent;",
                         R"("Duzudi must start between 8:00 PM and 10:00 PM")"));
  // Past the debounce, nothing went out.
  ASSERT_EQ(page("await new Promise((r) => setTimeout(r, 900)); return 1;"), "1");
  EXPECT_EQ(saved_config().default_window.start, (config::TimeOfDay{20, 0}));

  const auto folder = std::filesystem::current_path() / "settings-screens";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(save_snapshot(view(), folder / "duzudi-edited.png"), 680);
}

TEST_F(SettingsInShell, AppearanceChosenInGeneralRepaintsBothPages) {
  ASSERT_EQ(
      page("return JSON.stringify(await window.__lumenwick_shell.invoke('open_reports', {}));"),
      R"("null")");
  ASSERT_TRUE(spin_until([&] { return shell().web_view("reports") != nullptr; }));
  WebKitWebView* reports = shell().web_view("reports");
  ASSERT_TRUE(spin_until([&] {
    return in_page(reports,
                   "return location.protocol + ' ' + document.readyState + ' ' + "
                   "typeof window.__lumenwick_shell;") == R"("lumenwick: complete object")";
  }));
  ASSERT_NO_FATAL_FAILURE(show_focused());
  ASSERT_NO_FATAL_FAILURE(open_settings_on("general"));
  ASSERT_TRUE(page_shows("return document.getElementById('appearance-auto')?.checked;", "true"));
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(page(std::string("document.querySelector('label[for=\"appearance-") + theme +
                   "\"]').click(); return 1;"),
              "1");
    EXPECT_TRUE(page_shows("return document.documentElement.getAttribute('data-theme');",
                           json(theme).dump()));
    EXPECT_TRUE(spin_until([&] {
      return in_page(reports, "return document.documentElement.getAttribute('data-theme');") ==
             json(theme).dump();
    })) << "the reports page did not follow";
  }
  ASSERT_EQ(page("document.querySelector('label[for=\"appearance-auto\"]').click(); return 1;"),
            "1");
  EXPECT_TRUE(spin_until([&] {
    return in_page(reports, "return document.documentElement.getAttribute('data-theme');") ==
           "null";
  }));
}

TEST_F(SettingsInShell, EveryPaneIsSavedAsAPictureInBothThemes) {
  const auto folder = std::filesystem::current_path() / "settings-screens";
  std::filesystem::create_directories(folder);
  ASSERT_NO_FATAL_FAILURE(show_focused());
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: '" +
                   std::string(theme) + "'}); return 1;"),
              "1");
    ASSERT_TRUE(page_shows("return document.documentElement.getAttribute('data-theme');",
                           json(theme).dump()));
    for (const char* pane : {"curfew", "apps", "general", "notifications", "account", "about"}) {
      SCOPED_TRACE(pane);
      ASSERT_NO_FATAL_FAILURE(open_settings_on(pane));
      ASSERT_TRUE(
          page_shows("return document.querySelector('.settings-nav-item.is-active')?.dataset.pane;",
                     json(pane).dump()));
      // The window takes the settings' size, the page says it has drawn and fitted the pane, and
      // two frames paint it.
      GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view()));
      int width = 0, height = 0;
      EXPECT_TRUE(spin_until([&] {
        gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
        return width == 680 && height == 520;
      })) << width
          << "x" << height;
      ASSERT_EQ(
          page("await window.__lumenwick_page.whenDrawn();"
               "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
               " return 1;"),
          "1");
      settle_display();
      EXPECT_EQ(save_snapshot(view(), folder / (std::string(pane) + "-" + theme + ".png")), 680);
    }
  }
  ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: 'auto'});"
                 " return 1;"),
            "1");
}

}  // namespace
}  // namespace lumenwick::shell::gtk
