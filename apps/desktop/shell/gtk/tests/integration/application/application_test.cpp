// The whole application as main starts it: the real front end from our scheme, the permission
// table, the command layer with the Linux services, and its status-bar item seen by a fake
// StatusNotifierWatcher. An Xvfb and a dbus-daemon of the suite's own, stopped by process id.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bus_rig.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/shell/gtk/status_bar.h"
#include "lumenwick/shell/gtk/status_image.h"
#include "lumenwick/shell/tray/status_item.h"
#include "support/page_calls.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kArrives = 10s;

// Runs `work` on a thread of its own while the GTK loop runs here, for calls that wait for an
// answer the main loop gives.
template <class R>
R beside_the_loop(std::function<R()> work) {
  std::packaged_task<R()> task(std::move(work));
  std::future<R> result = task.get_future();
  std::thread thread(std::move(task));
  spin_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
  thread.join();
  return result.get();
}

// What a page's call of invoke(cmd, args) gives: {"ok": value} or {"err": rejection}.
json invoke_from(WebKitWebView* view, const std::string& cmd, const json& args = json::object()) {
  const std::string text =
      in_page(view, "try { return {ok: await window.__lumenwick_shell.invoke(" + json(cmd).dump() +
                        ", " + args.dump() + ")}; } catch (e) { return {err: String(e)}; }");
  json answer = json::parse(text, nullptr, false);
  // A text that is no JSON (the page's script failed) is kept, so a failing case shows it.
  return answer.is_discarded() ? json{{"unanswered", text}} : answer;
}

// Every address a view asks for, from the moment it is watched.
struct Requests {
  std::mutex mutex;
  std::vector<std::string> uris;
  bool finished = false;

  static void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                          gpointer data) {
    auto* self = static_cast<Requests*>(data);
    std::lock_guard lock(self->mutex);
    self->uris.emplace_back(webkit_web_resource_get_uri(resource));
  }
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Requests*>(data)->finished = true;
  }
};

// An exit that is only recorded: the suite's process goes on.
class RecordingExit final : public commands::ProcessExit {
 public:
  void exit(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// Everything the suite starts once, in the order it needs: the bus and its watcher first (so
// the item finds a host), the display, GTK, then the application.
struct Session {
  lumenwick::testing::TempDir dir;
  std::unique_ptr<lumenwick::testing::PrivateBus> bus;
  GDBusConnection* connection = nullptr;
  std::unique_ptr<lumenwick::testing::FakeWatcher> watcher;
  std::unique_ptr<lumenwick::testing::PrivateDisplay> display;
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  std::unique_ptr<Application> app;
  std::string skip;
  std::string failure;
};

Session* session = nullptr;

WebKitWebView* s_view(std::string_view label) { return session->app->shell().web_view(label); }

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session = new Session();
    Session& s = *session;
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
    // No system bus: the machine's own is left alone.
    const std::string no_system_bus = "unix:path=" + (s.dir.path() / "no-system-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_system_bus.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("HOME", (s.dir.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WAYLAND_DISPLAY");
    s.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (s.connection == nullptr) {
      s.failure = "the private bus refused the test";
      return;
    }
    // The suite stops the bus while the process still holds its connection.
    g_dbus_connection_set_exit_on_close(s.connection, FALSE);
    s.watcher = std::make_unique<lumenwick::testing::FakeWatcher>(s.bus->address());
    if (!s.watcher->ready()) {
      s.failure = "the fake watcher did not come up";
      return;
    }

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
    services.exit = s.exit;
    services.data_dir = s.dir.path() / "data";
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
    // The popover's page, with its bridge, before any test talks to it.
    else if (!spin_until([] {
               return in_page(s_view("main"),
                              "return document.readyState + ' ' + typeof "
                              "window.__lumenwick_shell;") == R"("complete object")";
             }))
      s.failure = "the popover's page did not load";
  }

  void TearDown() override {
    session->app.reset();
    session->watcher.reset();
    if (session->connection != nullptr) g_object_unref(session->connection);
    session->bus.reset();
    session->display.reset();
    delete session;
    session = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class ApplicationOnDisplay : public ::testing::Test {
 protected:
  // Every case starts from the same state, whatever ran before it in this program: no reports
  // window, the popover hidden, and its page freshly loaded (so that no listener of an earlier
  // case is left).
  void SetUp() override {
    if (!session->skip.empty()) GTEST_SKIP() << session->skip;
    ASSERT_TRUE(session->failure.empty()) << session->failure;
    if (shell().exists("reports")) {
      ASSERT_TRUE(shell().close("reports"));
      ASSERT_TRUE(spin_until([] { return !shell().exists("reports"); }));
    }
    ASSERT_TRUE(shell().hide("main"));
    ASSERT_TRUE(reload(view("main")));
    settle_display();
  }

  // Loads the view's page again and waits until the new document runs with its bridge.
  static bool reload(WebKitWebView* web_view) {
    // A load still under way (the application's first one) would be stopped by the reload, and
    // its end taken for the reload's: the reload starts once the view is done loading, and
    // counts as loaded when its own document was committed and finished.
    if (!spin_until([&] { return webkit_web_view_is_loading(web_view) == FALSE; })) return false;
    struct Load {
      bool committed = false;
      bool finished = false;
    } load;
    const gulong id = g_signal_connect(
        web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
          auto* l = static_cast<Load*>(d);
          if (e == WEBKIT_LOAD_COMMITTED) l->committed = true;
          if (e == WEBKIT_LOAD_FINISHED && l->committed) l->finished = true;
        }),
        &load);
    webkit_web_view_reload(web_view);
    const bool loaded = spin_until([&] { return load.finished; });
    g_signal_handler_disconnect(web_view, id);
    return loaded && spin_until([&] {
             return in_page(web_view,
                            "return document.readyState + ' ' + typeof "
                            "window.__lumenwick_shell;") == R"("complete object")";
           });
  }

  static Shell& shell() { return session->app->shell(); }
  static WebKitWebView* view(std::string_view label) { return shell().web_view(label); }

  // Opens the reports window as the popover's page does, and waits for its page.
  static void open_reports() {
    if (!shell().exists("reports")) {
      ASSERT_EQ(invoke_from(view("main"), "open_reports"), json({{"ok", nullptr}}));
    }
    ASSERT_TRUE(spin_until([] { return view("reports") != nullptr; }));
    // The new view's first document is a blank one that is complete at once: wait for ours.
    ASSERT_TRUE(spin_until([] {
      return in_page(view("reports"),
                     "return location.protocol + ' ' + document.readyState + ' ' + "
                     "typeof window.__lumenwick_shell;") == R"("lumenwick: complete object")";
    }));
  }

  // Loads the view's page again with its requests watched, and answers them.
  static std::vector<std::string> reload_watched(WebKitWebView* web_view) {
    // As in reload(): a load still under way would end inside the watched one.
    EXPECT_TRUE(spin_until([&] { return webkit_web_view_is_loading(web_view) == FALSE; }));
    Requests requests;
    const gulong resource = g_signal_connect(web_view, "resource-load-started",
                                             G_CALLBACK(&Requests::on_resource), &requests);
    const gulong load =
        g_signal_connect(web_view, "load-changed", G_CALLBACK(&Requests::on_load), &requests);
    webkit_web_view_reload(web_view);
    EXPECT_TRUE(spin_until([&] { return requests.finished; }));
    // Module scripts and fonts may still arrive after the document's load.
    EXPECT_TRUE(spin_until([&] {
      return in_page(web_view, "await document.fonts.ready; return document.fonts.status;") ==
             R"("loaded")";
    }));
    g_signal_handler_disconnect(web_view, resource);
    g_signal_handler_disconnect(web_view, load);
    std::lock_guard lock(requests.mutex);
    return requests.uris;
  }
};

TEST_F(ApplicationOnDisplay, RealPagesLoadFromOurSchemeAndRunTheirModules) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  struct Page {
    std::string label;
    std::string address;
    std::string title;
  };
  const std::vector<Page> pages = {
      {"main", "lumenwick://localhost/index.html", "Lumenwick"},
      {"reports", "lumenwick://localhost/reports.html", "Lumenwick Reports"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.label);
    // The page's module asks the command layer for the appearance and keeps it in local
    // storage; only this page loads now, so the change shows that its module ran.
    ASSERT_EQ(
        in_page(view(page.label), "localStorage.setItem('lw-appearance', 'unset'); return 1;"),
        "1");
    const auto requests = reload_watched(view(page.label));
    EXPECT_TRUE(spin_until([&] {
      return in_page(view(page.label), "return localStorage.getItem('lw-appearance');") ==
             R"("auto")";
    }));
    EXPECT_EQ(webkit_web_view_get_uri(view(page.label)), page.address);
    EXPECT_EQ(in_page(view(page.label), "return document.title;"), json(page.title).dump());
    ASSERT_FALSE(requests.empty());
    // Our scheme, and the fonts inlined in the style sheets: nothing from outside.
    for (const auto& uri : requests)
      EXPECT_TRUE(uri.starts_with("lumenwick://localhost/") || uri.starts_with("data:")) << uri;
    EXPECT_EQ(in_page(view(page.label),
                      "await document.fonts.ready; return [...document.fonts].filter("
                      "f => f.status === 'error').length;"),
              "0");
    // Both style sheets arrived whole and are readable under our origin.
    EXPECT_EQ(in_page(view(page.label),
                      "return [...document.styleSheets].filter(s => s.cssRules.length > 0)"
                      ".length;"),
              "2");
  }
}

TEST_F(ApplicationOnDisplay, LocalStorageIsSharedWithASecondView) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  ASSERT_EQ(in_page(view("main"), "localStorage.setItem('lw-suite', 'kept'); return 1;"), "1");
  // The two views share one store; the second sees the value once the store has it.
  EXPECT_TRUE(spin_until([] {
    return in_page(view("reports"), "return localStorage.getItem('lw-suite');") == R"("kept")";
  }));
}

TEST_F(ApplicationOnDisplay, CommandsAnswerThroughTheCommandLayerAndThePermissionTable) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  struct Case {
    std::string window;
    std::string command;
    json answer;
  };
  const std::vector<Case> cases = {
      {"main", "get_distribution", {{"ok", "direct"}}},
      {"reports", "get_distribution", {{"ok", "direct"}}},
      {"main", "no_such", {{"err", "Command no_such not found"}}},
      // The popover may hide but not close itself.
      {"main", "plugin:window|close", {{"err", "Command plugin:window|close not allowed by ACL"}}},
      {"reports",
       "plugin:updater|check",
       {{"err", "Command plugin:updater|check not allowed by ACL"}}},
      // Granted to the reports window, but not a command this shell has.
      {"reports", "plugin:window|maximize", {{"err", "Command plugin:window|maximize not found"}}},
      {"main", "plugin:app|version", {{"ok", "0.1.9"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke_from(view(c.window), c.command), c.answer) << c.window << " " << c.command;
  }
}

TEST_F(ApplicationOnDisplay, SetAppearanceReachesAListenerInBothWindows) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  const std::string listen =
      "window.heard = [];"
      "const handler = window.__lumenwick_shell.transformCallback((e) => window.heard.push(e));"
      "return await window.__lumenwick_shell.invoke('plugin:event|listen', "
      "{event: 'lw:appearance-changed', target: {kind: 'Any'}, handler});";
  for (const char* label : {"main", "reports"})
    ASSERT_FALSE(in_page(view(label), listen).starts_with("error"));

  ASSERT_TRUE(invoke_from(view("main"), "set_appearance", {{"appearance", "dark"}}).contains("ok"));
  for (const char* label : {"main", "reports"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(spin_until([&] {
      return in_page(view(label), "return window.heard.map(e => e.payload);") == R"(["dark"])";
    }));
  }
  ASSERT_TRUE(invoke_from(view("main"), "set_appearance", {{"appearance", "auto"}}).contains("ok"));
}

TEST_F(ApplicationOnDisplay, ReportsWindowHasItsTitleAndSize) {
  ASSERT_NO_FATAL_FAILURE(open_reports());
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view("reports")));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "Lumenwick Reports");
  int width = 0, height = 0;
  EXPECT_TRUE(spin_until([&] {
    gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
    return width == 1100 && height == 720;
  })) << width
      << "x" << height;
}

TEST_F(ApplicationOnDisplay, StatusBarItemIsRegisteredLabelledAndPlacesThePopover) {
  auto& watcher = *session->watcher;
  ASSERT_TRUE(watcher.wait_for_registrations(1, kArrives));
  const std::string service = session->app->tray().bus_name();
  EXPECT_EQ(watcher.registrations().front().service, service);

  // The driver's title reaches the item's label.
  ASSERT_EQ(session->app->context().app.shell->set_tray_title("main-tray", "12"), true);
  EXPECT_TRUE(beside_the_loop<bool>([&] { return watcher.wait_for_label("12", kArrives); }));
  const auto label = beside_the_loop<std::string>([&] {
    lumenwick::testing::Variant value = watcher.item_property(service, "XAyatanaLabel");
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : std::string("?");
  });
  EXPECT_EQ(label, "12");

  // The item shows the built-in image: one pixmap of 44 x 44.
  const auto image = built_in_status_image();
  ASSERT_TRUE(image.has_value());
  const auto pixmaps = beside_the_loop<std::vector<std::string>>([&] {
    std::vector<std::string> out;
    lumenwick::testing::Variant value = watcher.item_property(service, "IconPixmap");
    if (!value) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    gint width = 0, height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
      out.push_back(std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::string(data, size));
      g_variant_unref(bytes);
    }
    return out;
  });
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps.front(), "44x44 " + std::string(image->argb.begin(), image->argb.end()));

  // Activate(x, y) places the popover under the point and shows it, and it stays open with the
  // pointer over it; the next click hides it. Each click waits until the display has answered
  // the one before it.
  (void)shell().hide("main");
  settle_display();
  struct Case {
    int x, y;
    commands::Point at;
  };
  const std::vector<Case> cases = {
      {600, 0, {440, 0}},
      // At the screen's right edge it is kept inside the work area.
      {1270, 4, {1280 - 320, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const auto activate = [&] {
      return beside_the_loop<std::string>([&] {
        std::string error;
        lumenwick::testing::Variant reply =
            watcher.call(service, tray::kItemPath, tray::kItemInterface, "Activate",
                         g_variant_new("(ii)", c.x, c.y), "()", &error);
        return reply ? std::string() : error;
      });
    };
    put_pointer_at(c.x, c.y);
    ASSERT_EQ(activate(), "");
    EXPECT_TRUE(spin_until([&] { return shell().is_visible("main") == true; }));
    EXPECT_TRUE(spin_until([&] { return shell().outer_position("main") == c.at; }))
        << shell().outer_position("main")->x << "," << shell().outer_position("main")->y;
    settle_display();
    EXPECT_TRUE(shell().is_visible("main").value_or(false)) << "closed as it opened";
    ASSERT_EQ(activate(), "");
    EXPECT_TRUE(spin_until([&] { return shell().is_visible("main") == false; }));
    settle_display();
  }
}

TEST_F(ApplicationOnDisplay, PopoverScreenshotIsSaved) {
  ASSERT_TRUE(shell().show("main"));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view("main"))); }));
  ASSERT_TRUE(spin_until(
      [&] { return in_page(view("main"), "return document.readyState;") == R"("complete")"; }));
  EXPECT_EQ(
      save_snapshot(view("main"), std::filesystem::current_path() / "application_popover.png"),
      320);
  (void)shell().hide("main");
}

TEST_F(ApplicationOnDisplay, AnswersReachThePageWithTheirMembersInTheOrderWritten) {
  // The reports data is written member by member in a fixed order; the page sees that order.
  EXPECT_EQ(in_page(view("main"),
                    "const data = await window.__lumenwick_shell.invoke('get_reports_data', "
                    "{days: 0});"
                    "return Object.keys(data).join(',');"),
            R"("tz,today,now_local_hour,now_local_minute,downtime_start,downtime_end,)"
            R"(strict_mode,grace_seconds,streak_current_days,streak_longest_days,streak_source,)"
            R"(usage_hours,nights,app_names")");
}

}  // namespace
}  // namespace lumenwick::shell::gtk
