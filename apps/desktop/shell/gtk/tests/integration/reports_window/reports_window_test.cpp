// The real reports window: the whole application on a private display and a private session
// bus, with a data folder holding a generated event log of 120 nights, on a linked computer, so
// that the driver runs behind the pages (the Lumenwick service is the fake service, reached by a
// test host name). The popover opens the
// reports window as a user's click does; its page reads get_reports_data from the real command
// layer and draws every tab, in the light and the dark appearance. A screenshot of every tab is
// saved beside the suite's working directory for a person to look at.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/page_calls.h"
#include "../support/private_display.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/config/config.h"
#include "lumenwick/shell/app_state.h"
#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/shell.h"
#include "nights_log.h"
#include "support/fake_service.h"
#include "support/in_memory_secret_store.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "lumenwick/util/file.h"

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kNights = 120;

// The application refuses loopback service addresses, so the fake service is reached by this
// name, mapped to loopback for the service client only.
constexpr std::string_view kServiceHost = "service.lumenwick.test";

// A page body that answers 1 once three frames have passed and every animation has finished.
constexpr const char* kAnimationsDone =
    "for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));"
    "await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));"
    "return 1;";

class RecordingExit final : public commands::ProcessExit {
 public:
  void exit(int) override {}
};

struct Session {
  lumenwick::testing::TempDir dir;
  lumenwick::testing::FakeService service{std::chrono::minutes(10)};
  std::shared_ptr<lumenwick::testing::InMemorySecretStore> secrets =
      std::make_shared<lumenwick::testing::InMemorySecretStore>();
  std::unique_ptr<lumenwick::testing::PrivateBus> bus;
  std::unique_ptr<lumenwick::testing::PrivateDisplay> display;
  std::unique_ptr<Application> app;
  std::string skip;
  std::string failure;
};

Session* session = nullptr;

class ReportsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session = new Session();
    Session& s = *session;
    const auto data = s.dir.path() / "data";
    std::filesystem::create_directories(data);
    const auto now = std::chrono::system_clock::now();
    const auto today = date::floor<date::days>(now);
    const int hour =
        static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(now - today).count());
    if (auto written = lumenwick::testing::write_nights_log(
            data / "events.db", date::year_month_day{today}, kNights, hour);
        !written.empty()) {
      s.failure = "the event log: " + written;
      return;
    }
    // A linked computer: the configuration and both credential records are there at start.
    config::Config config = config::Config::defaults();
    config.server_url = s.service.base_url_for(kServiceHost);
    if (!util::write_file_atomic(data / "config.json", config.to_json_string())) {
      s.failure = "config.json could not be written";
      return;
    }
    credentials::SessionCreds account;
    account.session_jwt = "session-token";
    account.refresh_token = "refresh-token";
    account.base_url = config.server_url;
    account.handle = "night_owl";
    account.email = "owl@example.test";
    const credentials::StoredCredentials device{
        .device_id = "2f0e6c1a-8d4b-4f7e-9a35-0c1d2e3f4a5b",
        .device_token = "device-token",
        .base_url = config.server_url,
    };
    if (!credentials::CredentialsStore(s.secrets).save_all(
            credentials::credentials_path(data), {.session = account, .device = device})) {
      s.failure = "the credentials could not be saved";
      return;
    }
    s.service.on("GET", "/v1/me",
                 lumenwick::testing::Reply::json(
                     200, R"({"email":"owl@example.test","handle":"night_owl",)"
                          R"("wall_rest_opt_in":false,"streak":{"current_days":3,"longest_days":5}})"));
    s.service.on("PATCH", "/v1/devices/me", lumenwick::testing::Reply::text(204, ""));

    s.bus = std::make_unique<lumenwick::testing::PrivateBus>(s.dir.path());
    if (s.bus->missing()) {
      s.skip = "dbus-daemon is not installed (scripts/bootstrap installs it)";
      return;
    }
    if (s.bus->address().empty()) {
      s.failure = "the private dbus-daemon did not come up";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", s.bus->address().c_str(), 1);
    const std::string no_system_bus = "unix:path=" + (s.dir.path() / "no-system-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_system_bus.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("HOME", (s.dir.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WAYLAND_DISPLAY");

    s.display = std::make_unique<lumenwick::testing::PrivateDisplay>();
    if (s.display->name().empty()) {
      s.skip = "Xvfb did not start (scripts/bootstrap installs it)";
      return;
    }
    ::setenv("DISPLAY", s.display->name().c_str(), 1);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      s.failure = "GTK could not open the private display";
      return;
    }

    Services services = production_services();
    services.exit = std::make_shared<RecordingExit>();
    services.data_dir = data;
    services.app.secrets = s.secrets;
    services.app.client_options.resolve = {s.service.resolve_entry(kServiceHost)};
    services.launch_at_login = std::make_shared<XdgAutostart>(
        s.dir.path() / "home" / ".config" / "autostart", "/usr/bin/lumenwick");
    auto app = Application::start(std::move(services), {"lumenwick"});
    if (!app) {
      s.failure = app.error();
      return;
    }
    s.app = std::move(*app);
    if (!spin_until([] { return session->app->ready() || session->app->exit_code() != 0; }))
      s.failure = "the setup step did not run";
    else if (!s.app->ready())
      s.failure = "the setup step failed";
    else if (!spin_until([] {
               return session->app->context()
                   .state.driver->with([](const auto& driver) { return driver.has_value(); })
                   .value_or(false);
             }))
      s.failure = "the driver did not start on the linked computer";
    else if (!spin_until([] {
               return in_page(session->app->shell().web_view("main"),
                              "return document.readyState + ' ' + typeof "
                              "window.__lumenwick_shell;") == R"("complete object")";
             }))
      s.failure = "the popover's page did not load";
  }

  void TearDown() override {
    // As quitting does: the driver's thread stops before the application and the process end.
    if (session->app) {
      if (auto running = shell::take_slot(session->app->context().state.driver))
        (void)running->stop();
    }
    session->app.reset();
    session->bus.reset();
    session->display.reset();
    delete session;
    session = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ReportsEnvironment);

// Puts a key press and its release for `window` in GDK's queue, as the display would, so the
// window's focus widget (the web view) gets it.
bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                         &count) ||
      count == 0) {
    return false;
  }
  const guint16 code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, keyboard);
    gdk_event_put(event);
    gdk_event_free(event);
  }
  return true;
}

class ReportsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session->skip.empty()) GTEST_SKIP() << session->skip;
    ASSERT_TRUE(session->failure.empty()) << session->failure;
  }
  static Shell& shell() { return session->app->shell(); }
  static WebKitWebView* view(std::string_view label) { return shell().web_view(label); }

  static json invoke_from(WebKitWebView* web_view, const std::string& cmd, const json& args) {
    const std::string text = in_page(
        web_view, "try { return {ok: await window.__lumenwick_shell.invoke(" + json(cmd).dump() +
                      ", " + args.dump() + ")}; } catch (e) { return {err: String(e)}; }");
    return json::parse(text, nullptr, false);
  }

  // Opens the reports window from the popover's page (once) and waits for a drawn tab.
  static void open_reports() {
    if (!shell().exists("reports")) {
      ASSERT_EQ(invoke_from(view("main"), "open_reports", json::object()), json({{"ok", nullptr}}));
    }
    ASSERT_TRUE(spin_until([] { return view("reports") != nullptr; }));
    ASSERT_TRUE(spin_until(
        [] {
          return in_page(
                     view("reports"),
                     "return location.protocol + ' ' + "
                     "!!document.querySelector('.reports-body > [class^=view-] :is(.chart-slot, "
                     "#tn-timeline) > *');") == R"("lumenwick: true")";
        },
        60s))
        << in_page(view("reports"), "return document.body.innerText;");
    ASSERT_TRUE(spin_until([] { return gtk_widget_get_mapped(GTK_WIDGET(view("reports"))); }));
  }

  static void set_appearance(const std::string& appearance) {
    ASSERT_TRUE(
        invoke_from(view("main"), "set_appearance", {{"appearance", appearance}}).contains("ok"));
    const std::string wanted = appearance == "auto" ? "null" : json(appearance).dump();
    ASSERT_TRUE(spin_until([&] {
      return in_page(view("reports"),
                     "return document.documentElement.getAttribute('data-theme');") == wanted;
    }));
  }
};

// What the page drew from the real answer: the nights and usage the command layer read.
TEST_F(ReportsWindow, OpensOnTheOverviewDrawnFromTheEventLog) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  const json facts = json::parse(
      in_page(view("reports"),
              "const data = await window.__lumenwick_shell.invoke('get_reports_data', {days: 120});"
              "return {nights: data.nights.length, statuses: [...new Set(data.nights.map(n => "
              "n.status))].sort(), hours: data.usage_hours.length,"
              " tabs: [...document.querySelectorAll('[role=tab]')].map(t => t.textContent),"
              " overview: !!document.querySelector('.view-overview #ov-apps > *'),"
              " kept: document.querySelectorAll('.stat-tile .stat-value')[1].textContent};"),
      nullptr, false);
  ASSERT_TRUE(facts.is_object()) << facts;
  EXPECT_GE(facts["nights"].get<int>(), kNights - 2);
  EXPECT_EQ(facts["statuses"], json({"clean", "fall", "paused", "unverified"}));
  EXPECT_GT(facts["hours"].get<int>(), 1000);
  EXPECT_EQ(facts["tabs"],
            json({"Overview", "Tonight", "Week", "Apps", "Nights", "Streak", "Rest"}));
  EXPECT_EQ(facts["overview"], true);
  EXPECT_NE(facts["kept"], "0 / 0");
}

// Every tab in both appearances: its charts drawn, no chart empty, and a screenshot saved of
// the top of the tab and, when it is taller than the window, of its end.
TEST_F(ReportsWindow, EveryTabIsDrawnInLightAndDarkWithScreenshots) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  struct Tab {
    std::string key;
    std::vector<std::string> slots;
  };
  const std::vector<Tab> tabs = {
      {"overview", {"ov-today", "ov-ribbon", "ov-apps"}},
      {"tonight", {}},
      {"week", {"wk-stacked"}},
      {"apps", {"ap-list"}},
      {"nights", {"nt-ribbon", "nt-trend", "nt-cal"}},
      {"streak", {"sk-ring", "sk-area"}},
      {"rest", {"rs-ring", "rs-trend"}},
  };
  const auto out = std::filesystem::current_path() / "reports-window";
  std::filesystem::create_directories(out);
  for (const std::string appearance : {"light", "dark"}) {
    ASSERT_NO_FATAL_FAILURE(set_appearance(appearance));
    for (const auto& tab : tabs) {
      SCOPED_TRACE(appearance + " " + tab.key);
      ASSERT_EQ(
          in_page(view("reports"), "document.querySelector('[data-tab=\"" + tab.key +
                                       "\"]').click(); return !!document.querySelector('.view-" +
                                       tab.key + "');"),
          "true");
      for (const auto& slot : tab.slots) {
        EXPECT_EQ(in_page(view("reports"),
                          "const slot = document.getElementById('" + slot +
                              "'); return slot.querySelectorAll('svg, .lw-appbars-row').length > 0"
                              " && !/^No data$/m.test(slot.innerText);"),
                  "true")
            << slot;
      }
      // The picture shows the finished charts: their entry animations start two frames after
      // drawing, and the page waits for every one of them to end.
      ASSERT_EQ(in_page(view("reports"), kAnimationsDone), "1");
      const auto top = out / (tab.key + "-" + appearance + ".png");
      EXPECT_EQ(save_snapshot(view("reports"), top), 1100);
      const bool taller = in_page(view("reports"),
                                  "const body = document.querySelector('.reports-body');"
                                  "return body.scrollHeight > body.clientHeight + 8;") == "true";
      if (taller) {
        ASSERT_EQ(in_page(view("reports"),
                          "const body = document.querySelector('.reports-body');"
                          "body.scrollTop = body.scrollHeight; return 1;"),
                  "1");
        ASSERT_EQ(in_page(view("reports"), kAnimationsDone), "1");
        EXPECT_EQ(save_snapshot(view("reports"), out / (tab.key + "-" + appearance + "-end.png")),
                  1100);
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(set_appearance("auto"));
}

// Control-W typed into the reports window closes it (and only it): last, since the window is gone
// afterwards.
TEST_F(ReportsWindow, ZControlWClosesTheReportsWindow) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  GtkWidget* web_view = GTK_WIDGET(view("reports"));
  GtkWidget* toplevel = gtk_widget_get_toplevel(web_view);
  gtk_window_present(GTK_WINDOW(toplevel));
  gtk_widget_grab_focus(web_view);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_has_focus(web_view) == TRUE; }));
  // With no window manager on the display, the window takes the focus itself.
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(toplevel), &x, &y);
  put_pointer_at(x + 550, y + 360);
  gdk_window_focus(gtk_widget_get_window(toplevel), GDK_CURRENT_TIME);
  ASSERT_TRUE(spin_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)); }));
  settle_display();
  ASSERT_TRUE(press_key(toplevel, GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_TRUE(spin_until([] { return !shell().exists("reports"); }));
  EXPECT_TRUE(shell().exists("main"));
}

}  // namespace
}  // namespace lumenwick::shell::gtk
