// The monitor on KDE Plasma's KWin, on its virtual backend with Xwayland: the monitor loads its
// KWin script over KWin's D-Bus scripting interface, the script reports each activation to the
// monitor's object, and only KWin may report there. The script is unloaded when the monitor
// stops.

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/linux/linux_activity_monitor.h"
#include "suite_monitor.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"
#include "wayland_rig.h"

namespace lumenwick::linux_impl {
namespace {

using platform::ForegroundApp;
using platform::SystemEvent;
using testing::kArrives;
using testing::Process;

struct Kwin : testing::SuiteHome {
  std::unique_ptr<Process> kwin;
  std::unique_ptr<testing::BusClient> bus;
  std::string x_display;
  std::vector<std::unique_ptr<Process>> windows;
  int scripts = 0;

  std::map<std::string, std::string> client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"WAYLAND_DISPLAY", "wayland-kwin"},
            {"DISPLAY", x_display},
            {"DBUS_SESSION_BUS_ADDRESS", session_bus->address()}};
  }
};
Kwin* kwin = nullptr;

using testing::Watching;
Watching* watching = nullptr;

class KwinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kwin = new Kwin();
    Kwin& k = *kwin;
    if (!testing::make_suite_home(k, "kwin_wayland")) return;
    // The installed binary carries a file capability that a sandbox may refuse; a plain copy
    // runs the same program without it.
    const auto binary = k.dir->path() / "kwin_wayland";
    std::filesystem::copy_file(*testing::find_program("kwin_wayland"), binary);
    // KWin starts this once Xwayland is up, with DISPLAY set: so the test learns the display.
    const auto display_file = k.dir->path() / "display";
    testing::write_file(k.dir->path() / "report-display",
                        "#!/bin/sh\nprintenv DISPLAY > " + display_file.string() + "\n",
                        std::filesystem::perms::owner_all);
    k.kwin = std::make_unique<Process>(
        std::vector<std::string>{binary.string(), "--virtual", "--xwayland", "--socket",
                                 "wayland-kwin", "--width", "1024", "--height", "768",
                                 (k.dir->path() / "report-display").string()},
        std::map<std::string, std::string>{
            {"XDG_RUNTIME_DIR", k.runtime.string()},
            {"HOME", k.dir->path().string()},
            {"XDG_CONFIG_HOME", (k.dir->path() / "config").string()},
            {"XDG_DATA_HOME", k.data.string()},
            {"DBUS_SESSION_BUS_ADDRESS", k.session_bus->address()},
            {"KWIN_COMPOSE", "Q"},
            {"QT_QPA_PLATFORM", "offscreen"},
            // A test script's print() goes to the log, where the test reads it.
            {"QT_LOGGING_RULES", "kwin_scripting.debug=true"},
            {"WAYLAND_DISPLAY", ""},
            {"DISPLAY", ""},
        },
        k.logs / "kwin.log");
    testing::eventually([&] {
      std::ifstream in(display_file);
      std::getline(in, k.x_display);
      return !k.x_display.empty();
    });
    k.bus = std::make_unique<testing::BusClient>(k.session_bus->address());
    const bool scripting = testing::eventually([&] {
      return k.bus->call("org.kde.KWin", "/Scripting", "org.freedesktop.DBus.Peer", "Ping") == "()";
    });
    if (k.x_display.empty() || !scripting) {
      k.failure = "KWin did not come up (see " + (k.logs / "kwin.log").string() + ")";
      return;
    }
    open({"wayland", "org.example.Before", "before"});
    if (::testing::Test::HasFatalFailure()) {
      k.failure = "the first window did not show";
      return;
    }
    start_monitor();
  }

  static void start_monitor() {
    watching = new Watching();
    std::promise<void> ready;
    auto [sender, receiver] = util::channel<SystemEvent>();
    watching->receiver = std::move(receiver);
    watching->monitor = std::make_unique<LinuxActivityMonitor>(MonitorOptions{
        .display = kwin->x_display,
        .system_bus_address = "unix:path=/nonexistent/lumenwick-test/system_bus_socket",
        .session_bus_address = kwin->session_bus->address(),
        .diagnostics = watching->diagnostics,
        .wayland_display = (kwin->runtime / "wayland-kwin").string(),
        .session_type = "wayland",
        .data_home = kwin->data,
        .foreground_watch = watching->watch,
        .on_ready = [&ready] { ready.set_value(); },
    });
    watching->monitor->start(std::move(sender));
    if (ready.get_future().wait_for(testing::kStarts) != std::future_status::ready) {
      kwin->failure = "the monitor did not get ready";
    }
  }

  static void TearDownTestSuite() {
    delete watching;
    watching = nullptr;
    delete kwin;
    kwin = nullptr;
  }

  void SetUp() override {
    if (!kwin->skip.empty()) GTEST_SKIP() << kwin->skip;
    ASSERT_TRUE(kwin->failure.empty()) << kwin->failure;
  }

  // A window of the test's own program; waits until it is shown and KWin, which gives each new
  // window the focus, has given it (an XWayland window's only once Xwayland said so).
  static void open(std::vector<std::string> args) {
    const std::string title = args.back();
    auto window = testing::start_test_window(args, kwin->client_env(), kwin->logs / "windows.log");
    ASSERT_EQ(window->line(), "ready") << "the window did not show: " << args.front();
    kwin->windows.push_back(std::move(window));
    wait_active(title);
  }

  // Loads and runs a test-only script of its own, then unloads it.
  static void run_script(const std::string& code) {
    const int number = ++kwin->scripts;
    const auto path = kwin->dir->path() / ("test-" + std::to_string(number) + ".js");
    testing::write_file(path, code,
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read);
    const std::string name = "lumenwick-test-" + std::to_string(number);
    const std::string id =
        kwin->bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                        g_variant_new("(ss)", path.c_str(), name.c_str()));
    std::smatch loaded;
    ASSERT_TRUE(std::regex_search(id, loaded, std::regex(R"(\((\d+),\))"))) << id;
    EXPECT_EQ(kwin->bus->call("org.kde.KWin", "/" + loaded[1].str(), "org.kde.kwin.Script", "run"),
              "()");
    kwin->bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                    g_variant_new("(s)", name.c_str()));
  }

  // The caption of the window KWin holds active now ("" for none), as a script prints it to
  // KWin's log; none when the line did not come.
  static std::optional<std::string> active_caption() {
    const std::string marker = "lumenwick-test-active " + std::to_string(kwin->scripts + 1) + ":";
    run_script("print('" + marker +
               "' + (workspace.activeClient ? workspace.activeClient.caption : ''));\n");
    std::optional<std::string> caption;
    testing::eventually(
        [&] {
          std::ifstream log(kwin->logs / "kwin.log");
          for (std::string line; std::getline(log, line);) {
            if (const auto at = line.find(marker); at != std::string::npos) {
              caption = line.substr(at + marker.size());
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(5));
    return caption;
  }

  // Waits until KWin holds the window of that title active.
  static void wait_active(const std::string& title) {
    std::optional<std::string> last;
    EXPECT_TRUE(testing::eventually([&] {
      last = active_caption();
      return last == title;
    })) << title
        << " is not active; the active window is " << ::testing::PrintToString(last);
  }

  // Makes the window of that title the active one, and waits until it is.
  static void focus(const std::string& title) {
    run_script(
        "for (const c of workspace.clientList())\n"
        "  if (c.caption === \"" +
        title + "\") workspace.activeClient = c;\n");
    wait_active(title);
  }
};

// The cases run in this order on one KWin and one monitor.

TEST_F(KwinSuite, TheScriptIsLoadedAndWhatIsInFrontIsAnsweredNotSent) {
  EXPECT_EQ(kwin->bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                            "isScriptLoaded", g_variant_new("(s)", "lumenwick-foreground")),
            "(true,)");
  EXPECT_TRUE(testing::eventually(
      [] { return watching->monitor->frontmost_reader()->frontmost_app().has_value(); }));
  const auto front = watching->monitor->frontmost_reader()->frontmost_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->bundle_id, "org.example.before");
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt)
      << ::testing::PrintToString(watching->diagnostics->lines());
}

TEST_F(KwinSuite, ActivationsArriveInOrderXWaylandIncluded) {
  // KWin gives each new window the focus.
  open({"wayland", "org.kde.konsole", "terminal"});
  EXPECT_EQ(testing::activations(watching->receiver, 1),
            std::vector<std::string>{"com.apple.Terminal"});
  open({"wayland", "code", "editor"});
  open({"x11", "mousepad", "Mousepad", "xwayland notes"});
  EXPECT_EQ(testing::activations(watching->receiver, 2),
            (std::vector<std::string>{"com.microsoft.VSCode", "mousepad"}));
  focus("terminal");
  EXPECT_EQ(testing::activations(watching->receiver, 1),
            std::vector<std::string>{"com.apple.Terminal"});
  focus("xwayland notes");
  EXPECT_EQ(testing::activations(watching->receiver, 1), std::vector<std::string>{"mousepad"});
  focus("editor");
  EXPECT_EQ(testing::activations(watching->receiver, 1),
            std::vector<std::string>{"com.microsoft.VSCode"});
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app()->bundle_id,
            "com.microsoft.VSCode");
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt);
}

TEST_F(KwinSuite, AnotherWindowOfTheApplicationInFrontIsNoActivation) {
  // The editor is in front. KWin says "no window" between any two, and gives each new window
  // the focus.
  open({"wayland", "code", "editor two"});
  open({"x11", "code", "Code", "xwayland editor"});
  focus("editor");           // from the XWayland window to a native one of the same application
  focus("xwayland editor");  // and back
  focus("terminal");
  open({"wayland", "org.gnome.Console", "console"});  // another terminal: the same Terminal
  focus("terminal");
  focus("xwayland editor");
  focus("editor two");  // from the XWayland window to a native one again
  EXPECT_EQ(testing::activations(watching->receiver, 2),
            (std::vector<std::string>{"com.apple.Terminal", "com.microsoft.VSCode"}));
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app()->bundle_id,
            "com.microsoft.VSCode");
}

TEST_F(KwinSuite, OnlyKwinMayReport) {
  // The monitor's name on the bus is in the script it wrote for KWin.
  std::ifstream in(kwin->data / "com.lumenwick.desktop" / "kwin-foreground.js");
  const std::string script((std::istreambuf_iterator<char>(in)), {});
  std::smatch name;
  ASSERT_TRUE(std::regex_search(script, name, std::regex(R"rx(LUMENWICK = "(:[0-9.]+)")rx")));
  const std::string answer =
      kwin->bus->call(name[1].str(), "/com/lumenwick/Foreground", "com.lumenwick.Foreground",
                      "Activated", g_variant_new("(ssss)", "org.gnome.Terminal", "", "", "1"));
  EXPECT_TRUE(answer.starts_with("error: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied"))
      << answer;
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
}

TEST_F(KwinSuite, TheScriptIsUnloadedWhenTheMonitorStops) {
  watching->monitor.reset();
  EXPECT_EQ(kwin->bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                            "isScriptLoaded", g_variant_new("(s)", "lumenwick-foreground")),
            "(false,)");
}

}  // namespace
}  // namespace lumenwick::linux_impl
