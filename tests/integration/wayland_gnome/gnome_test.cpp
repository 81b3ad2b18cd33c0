// The monitor on GNOME Shell, headless on a virtual monitor: the extension that ships with
// Lumenwick (installed from the build's copy into the user's extension folder, then enabled)
// reports the focused window, only GNOME Shell's own signals count, and while the extension is
// off the foreground cannot be observed. The shell gives no focus to new windows by itself, so
// a test-only extension moves it.

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnome_extension.h"
#include "lumenwick/linux/linux_activity_monitor.h"
#include "suite_monitor.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"
#include "wayland_rig.h"

namespace lumenwick::linux_impl {
namespace {

using platform::SystemEvent;
using testing::kArrives;
using testing::Process;

constexpr const char* kMoverUuid = "lumenwick-test-focus@lumenwick.com";
constexpr const char* kMoverMetadata = R"({
  "uuid": "lumenwick-test-focus@lumenwick.com",
  "name": "Lumenwick test focus",
  "description": "Test only: moves the focus to a window by its title.",
  "shell-version": ["43", "44"]
})";
constexpr const char* kMoverCode = R"js('use strict';
const {Gio, GLib} = imports.gi;
const XML = `<node><interface name="com.lumenwick.TestFocus">
  <method name="Focus"><arg type="s" name="title" direction="in"/>
    <arg type="b" name="found" direction="out"/></method>
  <method name="Display"><arg type="s" name="display" direction="out"/>
    <arg type="s" name="xauthority" direction="out"/></method>
  <method name="Focused"><arg type="s" name="title" direction="out"/></method>
  <method name="History"><arg type="as" name="titles" direction="out"/></method>
</interface></node>`;
class TestFocus {
  enable() {
    this._history = [];
    this._focusId = global.display.connect('notify::focus-window', () => {
      const w = global.display.focus_window;
      this._history.push(w ? w.get_title() : '(none)');
    });
    this._object = Gio.DBusExportedObject.wrapJSObject(XML, this);
    this._object.export(Gio.DBus.session, '/com/lumenwick/TestFocus');
  }
  disable() {
    global.display.disconnect(this._focusId);
    this._object.unexport();
  }
  Focused() {
    const w = global.display.focus_window;
    return w ? w.get_title() : '';
  }
  History() {
    return this._history;
  }
  Focus(title) {
    for (const actor of global.get_window_actors()) {
      const window = actor.meta_window;
      if (window.get_title() === title) {
        window.activate(global.get_current_time());
        return true;
      }
    }
    return false;
  }
  Display() {
    return [GLib.getenv('DISPLAY') || '', GLib.getenv('XAUTHORITY') || ''];
  }
}
function init() {
  return new TestFocus();
}
)js";

struct Gnome : testing::SuiteHome {
  std::unique_ptr<testing::Bus> system_bus;
  std::unique_ptr<Process> shell;
  std::unique_ptr<testing::BusClient> bus;
  std::string x_display, xauthority;
  std::vector<std::unique_ptr<Process>> windows;

  std::map<std::string, std::string> client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"WAYLAND_DISPLAY", "wayland-gnome"},
            {"DISPLAY", x_display},
            {"XAUTHORITY", xauthority},
            {"DBUS_SESSION_BUS_ADDRESS", session_bus->address()}};
  }

  std::string shell_call(const std::string& path, const std::string& interface,
                         const std::string& method, GVariant* parameters = nullptr) {
    return bus->call("org.gnome.Shell", path, interface, method, parameters);
  }
};
Gnome* gnome = nullptr;

using testing::Watching;
Watching* watching = nullptr;

std::unique_ptr<Watching> start_monitor() {
  auto w = std::make_unique<Watching>();
  std::promise<void> ready;
  auto [sender, receiver] = util::channel<SystemEvent>();
  w->receiver = std::move(receiver);
  w->monitor = std::make_unique<LinuxActivityMonitor>(MonitorOptions{
      .display = gnome->x_display,
      .system_bus_address = "unix:path=/nonexistent/lumenwick-test/system_bus_socket",
      .session_bus_address = gnome->session_bus->address(),
      .diagnostics = w->diagnostics,
      .wayland_display = (gnome->runtime / "wayland-gnome").string(),
      .session_type = "wayland",
      .data_home = gnome->data,
      .foreground_watch = w->watch,
      .on_ready = [&ready] { ready.set_value(); },
  });
  w->monitor->start(std::move(sender));
  if (ready.get_future().wait_for(testing::kStarts) != std::future_status::ready) return nullptr;
  return w;
}

class GnomeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gnome = new Gnome();
    Gnome& g = *gnome;
    if (!testing::make_suite_home(g, "gnome-shell")) return;
    // Lumenwick's extension as the application installs it, and the test's own, both enabled.
    const auto extensions = g.data / "gnome-shell" / "extensions";
    auto installed = install_gnome_extension(extensions, gnome_extension_files(43));
    if (!installed) {
      g.failure = installed.error();
      return;
    }
    testing::write_file(extensions / kMoverUuid / "metadata.json", kMoverMetadata);
    testing::write_file(extensions / kMoverUuid / "extension.js", kMoverCode);
    testing::write_file(g.dir->path() / "config" / "glib-2.0" / "settings" / "keyfile",
                        "[org/gnome/shell]\nenabled-extensions=['" +
                            std::string(kGnomeExtensionUuid) + "', '" + kMoverUuid +
                            "']\ndisable-user-extensions=false\n"
                            "disable-extension-version-validation=true\n");
    // GNOME Shell does not start without a system bus: a private one stands in for it.
    g.system_bus = std::make_unique<testing::Bus>(g.dir->path() / "system", g.logs / "system.log");
    g.shell = std::make_unique<Process>(
        std::vector<std::string>{"gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                                 "1280x800", "--wayland-display", "wayland-gnome"},
        std::map<std::string, std::string>{
            {"XDG_RUNTIME_DIR", g.runtime.string()},
            {"HOME", g.dir->path().string()},
            {"XDG_CONFIG_HOME", (g.dir->path() / "config").string()},
            {"XDG_DATA_HOME", g.data.string()},
            {"XDG_CACHE_HOME", (g.dir->path() / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", g.session_bus->address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", g.system_bus->address()},
            {"GSETTINGS_BACKEND", "keyfile"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"WAYLAND_DISPLAY", ""},
            {"DISPLAY", ""},
        },
        g.logs / "gnome-shell.log");
    g.bus = std::make_unique<testing::BusClient>(g.session_bus->address());
    const bool up = testing::eventually(
        [&] {
          const std::string display =
              g.shell_call("/com/lumenwick/TestFocus", "com.lumenwick.TestFocus", "Display");
          std::smatch m;
          if (!std::regex_search(display, m, std::regex(R"rx(\('(:[0-9]+)', '([^']*)'\))rx"))) {
            return false;
          }
          g.x_display = m[1].str();
          g.xauthority = m[2].str();
          return true;
        },
        std::chrono::seconds(60));
    if (!up) {
      g.failure = "GNOME Shell with the test extension did not come up (see " +
                  (g.logs / "gnome-shell.log").string() + ")";
      return;
    }
    // Xwayland takes clients with the shell's cookie only; the monitor reads it from XAUTHORITY.
    if (!g.xauthority.empty()) ::setenv("XAUTHORITY", g.xauthority.c_str(), 1);
    open({"wayland", "org.example.Before", "before"});
    focus("before");
    if (::testing::Test::HasFatalFailure()) {
      g.failure = "the first window did not show";
      return;
    }
    watching = start_monitor().release();
    if (watching == nullptr) g.failure = "the monitor did not get ready";
  }

  static void TearDownTestSuite() {
    delete watching;
    watching = nullptr;
    delete gnome;
    gnome = nullptr;
  }

  void SetUp() override {
    if (!gnome->skip.empty()) GTEST_SKIP() << gnome->skip;
    ASSERT_TRUE(gnome->failure.empty()) << gnome->failure;
    ASSERT_TRUE(gnome->shell->running()) << "GNOME Shell ended; its log ends:\n"
                                         << testing::log_tail(gnome->logs / "gnome-shell.log");
  }

  static void open(std::vector<std::string> args) {
    auto window =
        testing::start_test_window(args, gnome->client_env(), gnome->logs / "windows.log");
    ASSERT_EQ(window->line(), "ready") << "the window did not show: " << args.front();
    gnome->windows.push_back(std::move(window));
  }

  // Gives the window of that title the focus, and waits until the shell has given it: a window
  // just mapped may not be known to the shell yet, or not yet shown (the shell then lets the
  // request go), and the shell may give the focus later than it was asked to. So it is asked
  // again until it holds.
  static void focus(const std::string& title) {
    const std::string focused = "('" + title + "',)";
    EXPECT_TRUE(testing::eventually([&] {
      if (gnome->shell_call("/com/lumenwick/TestFocus", "com.lumenwick.TestFocus", "Focused") ==
          focused) {
        return true;
      }
      gnome->shell_call("/com/lumenwick/TestFocus", "com.lumenwick.TestFocus", "Focus",
                        g_variant_new("(s)", title.c_str()));
      return false;
    })) << title
        << ": " << focus_history();
  }

  // The windows the shell focused, oldest first (for failure messages).
  static std::string focus_history() {
    return gnome->shell_call("/com/lumenwick/TestFocus", "com.lumenwick.TestFocus", "History");
  }

  static std::string extensions(const std::string& method) {
    return gnome->shell_call("/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
                             g_variant_new("(s)", std::string(kGnomeExtensionUuid).c_str()));
  }
};

// The cases run in this order on one GNOME Shell and one monitor.

TEST_F(GnomeSuite, WhatIsInFrontAtTheStartIsAnsweredNotSent) {
  // A busy shell may answer after the monitor is ready (it is asked again without a time-out).
  EXPECT_TRUE(testing::eventually(
      [] { return watching->monitor->frontmost_reader()->frontmost_app().has_value(); }));
  const auto front = watching->monitor->frontmost_reader()->frontmost_app();
  ASSERT_TRUE(front.has_value()) << ::testing::PrintToString(watching->diagnostics->lines());
  EXPECT_EQ(front->bundle_id, "org.example.before");
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt)
      << ::testing::PrintToString(watching->diagnostics->lines());
  // The extension the shell runs is the one the build carries: nothing was rewritten.
  EXPECT_EQ(install_gnome_extension(gnome->data / "gnome-shell" / "extensions",
                                    gnome_extension_files(43)),
            ExtensionInstall::already_current);
}

TEST_F(GnomeSuite, ActivationsArriveInOrderXWaylandIncluded) {
  open({"wayland", "org.gnome.Console", "terminal"});
  open({"wayland", "code", "editor"});
  open({"x11", "mousepad", "Mousepad", "xwayland notes"});
  for (const char* title : {"terminal", "editor", "xwayland notes", "terminal"}) focus(title);
  EXPECT_EQ(testing::activations(watching->receiver, 4),
            (std::vector<std::string>{"com.apple.Terminal", "com.microsoft.VSCode", "mousepad",
                                      "com.apple.Terminal"}))
      << "the shell focused " << focus_history();
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app()->bundle_id,
            "com.apple.Terminal");
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt);
}

TEST_F(GnomeSuite, AnotherWindowOfTheApplicationInFrontIsNoActivation) {
  // The terminal is in front.
  open({"wayland", "code", "editor two"});
  open({"x11", "code", "Code", "xwayland editor"});
  open({"wayland", "foot", "second terminal"});  // another terminal emulator: the same Terminal
  focus("editor");
  focus("xwayland editor");  // from a native window to an XWayland one of the same application
  focus("editor two");       // and back to another native one
  focus("terminal");
  focus("second terminal");
  EXPECT_EQ(testing::activations(watching->receiver, 2),
            (std::vector<std::string>{"com.microsoft.VSCode", "com.apple.Terminal"}))
      << "the shell focused " << focus_history();
}

TEST_F(GnomeSuite, OnlyGnomeShellMayReport) {
  // A focus change sent straight to every other client of the bus, in the test's own name.
  const std::string names = gnome->bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "ListNames");
  std::regex unique(R"(':1\.[0-9]+')");
  int sent = 0;
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique);
       it != std::sregex_iterator(); ++it) {
    const std::string name = it->str().substr(1, it->str().size() - 2);
    sent += gnome->bus->signal(name, "/com/lumenwick/Foreground", "com.lumenwick.Foreground",
                               "FocusChanged",
                               g_variant_new("(sssu)", "org.example.Forged", "", "", 1u))
                ? 1
                : 0;
  }
  EXPECT_GT(sent, 0);
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
}

TEST_F(GnomeSuite, WhileTheExtensionIsOffTheForegroundCannotBeObserved) {
  ASSERT_EQ(extensions("DisableExtension"), "(true,)");
  ASSERT_TRUE(
      testing::eventually([] { return watching->watch.unobservable_reason().has_value(); }));
  const std::string reason = *watching->watch.unobservable_reason();
  EXPECT_TRUE(
      reason.starts_with("Activity monitor: the GNOME Shell extension "
                         "lumenwick-foreground@lumenwick.com was turned off"))
      << reason;
  // A monitor that starts now says once that the extension is not enabled.
  auto late = start_monitor();
  ASSERT_NE(late, nullptr);
  const auto line = testing::line_starting(
      *late->diagnostics,
      "Activity monitor: the GNOME Shell extension lumenwick-foreground@lumenwick.com is not "
      "enabled");
  ASSERT_TRUE(line.has_value()) << ::testing::PrintToString(late->diagnostics->lines());
  EXPECT_EQ(late->watch.unobservable_reason(), *line);
  // Turned on again, it answers both.
  ASSERT_EQ(extensions("EnableExtension"), "(true,)");
  EXPECT_TRUE(testing::eventually([&] {
    return !watching->watch.unobservable_reason() && !late->watch.unobservable_reason();
  }));
  int said = 0;
  for (const auto& l : late->diagnostics->lines()) said += l.find("not enabled") != l.npos;
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace lumenwick::linux_impl
