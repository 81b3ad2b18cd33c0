// The real reports window: the whole application on a private display and a private session
// bus, with a data folder holding a generated event log of 120 nights. The popover opens the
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
#include "lumenwick/commands/ports.h"
#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/shell.h"
#include "nights_log.h"
#include "session_bus.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kNights = 120;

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
  std::unique_ptr<lumenwick::testing::SessionBus> bus;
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

    s.bus = std::make_unique<lumenwick::testing::SessionBus>(s.dir.path());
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
               return in_page(session->app->shell().web_view("main"),
                              "return document.readyState + ' ' + typeof "
                              "window.__lumenwick_shell;") == R"("complete object")";
             }))
      s.failure = "the popover's page did not load";
  }

  void TearDown() override {
    session->app.reset();
    session->bus.reset();
    session->display.reset();
    delete session;
    session = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ReportsEnvironment);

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

  // Opens the reports window from the popover's page and waits for its Overview.
  static void open_reports() {
    if (!shell().exists("reports")) {
      ASSERT_EQ(invoke_from(view("main"), "open_reports", json::object()), json({{"ok", nullptr}}));
    }
    ASSERT_TRUE(spin_until([] { return view("reports") != nullptr; }));
    ASSERT_TRUE(spin_until(
        [] {
          return in_page(view("reports"),
                         "return location.protocol + ' ' + "
                         "!!document.querySelector('.view-overview #ov-apps > *');") ==
                 R"("lumenwick: true")";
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
              " kept: document.querySelectorAll('.stat-tile .stat-value')[1].textContent};"),
      nullptr, false);
  ASSERT_TRUE(facts.is_object()) << facts;
  EXPECT_GE(facts["nights"].get<int>(), kNights - 2);
  EXPECT_EQ(facts["statuses"], json({"clean", "fall", "paused", "unverified"}));
  EXPECT_GT(facts["hours"].get<int>(), 1000);
  EXPECT_EQ(facts["tabs"],
            json({"Overview", "Tonight", "Week", "Apps", "Nights", "Streak", "Rest"}));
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

}  // namespace
}  // namespace lumenwick::shell::gtk
