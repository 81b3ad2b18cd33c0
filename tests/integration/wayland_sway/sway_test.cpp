// The monitor on sway (a wlroots compositor), headless with software rendering: native Wayland
// windows are seen through the compositor's toplevel list, XWayland windows through the X
// server and the list both, and each activation arrives once, in order.

#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/linux/app_identity.h"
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

struct Sway : testing::SuiteHome {
  std::unique_ptr<Process> sway;
  std::string wayland_display, x_display, swaysock;
  std::vector<std::unique_ptr<Process>> windows;

  std::map<std::string, std::string> client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"WAYLAND_DISPLAY", wayland_display},
            {"DISPLAY", x_display},
            {"SWAYSOCK", swaysock}};
  }

  bool swaymsg(const std::vector<std::string>& args,
               const std::filesystem::path& output = {}) const {
    std::vector<std::string> argv = {"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, client_env(), output.empty() ? logs / "swaymsg.log" : output);
    int status = 0;
    while (::waitpid(p.pid(), &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  bool swaymsg(const std::string& command) const { return swaymsg(std::vector{command}); }

  // The title of the window sway has focused now; none when it has none or cannot say.
  std::optional<std::string> focused_title() const {
    const auto tree = logs / ("tree-" + std::to_string(++trees) + ".json");
    if (!swaymsg({"-t", "get_tree", "-r"}, tree)) return std::nullopt;
    std::ifstream in(tree, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(tree);
    // sway passes an X11 class through as it is, Latin-1 included, which is no JSON.
    const auto json =
        nlohmann::json::parse(utf8_from_x_text(text), nullptr, /*allow_exceptions=*/false);
    return focused_in(json);
  }

  static std::optional<std::string> focused_in(const nlohmann::json& node) {
    if (!node.is_object()) return std::nullopt;
    if (node.value("focused", false) && node.contains("app_id")) {
      return node.value("name", std::string());
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
      if (!node.contains(list)) continue;
      for (const auto& child : node[list]) {
        if (auto found = focused_in(child)) return found;
      }
    }
    return std::nullopt;
  }
  mutable int trees = 0;
};

Sway* sway = nullptr;

using testing::Watching;
Watching* watching = nullptr;

class SwaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway = new Sway();
    Sway& s = *sway;
    if (!testing::make_suite_home(s, "sway")) return;
    std::ofstream(s.dir->path() / "config") << "xwayland force\n"
                                               "focus_on_window_activation focus\n";
    s.sway = std::make_unique<Process>(
        std::vector<std::string>{"sway", "-c", (s.dir->path() / "config").string()},
        std::map<std::string, std::string>{
            {"XDG_RUNTIME_DIR", s.runtime.string()},
            {"HOME", s.dir->path().string()},
            {"WLR_BACKENDS", "headless"},
            {"WLR_LIBINPUT_NO_DEVICES", "1"},
            {"WLR_RENDERER", "pixman"},
            {"DBUS_SESSION_BUS_ADDRESS", s.session_bus->address()},
            {"WAYLAND_DISPLAY", ""},
            {"DISPLAY", ""},
            {"XDG_SESSION_TYPE", ""},
        },
        s.logs / "sway.log");
    std::optional<std::filesystem::path> wayland, ipc;
    testing::eventually([&] {
      wayland = testing::find_socket(s.runtime, "wayland-");
      ipc = testing::find_socket(s.runtime, "sway-ipc.");
      return wayland && ipc;
    });
    if (!wayland || !ipc) {
      s.failure = "sway did not come up (see " + (s.logs / "sway.log").string() + ")";
      return;
    }
    s.wayland_display = wayland->filename().string();
    s.swaysock = ipc->string();
    // Xwayland's display is known to sway once it is up: it hands it to what it starts.
    const auto display_file = s.dir->path() / "display";
    testing::eventually([&] {
      s.swaymsg("exec printenv DISPLAY > " + display_file.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::ifstream in(display_file);
      std::getline(in, s.x_display);
      return !s.x_display.empty();
    });
    if (s.x_display.empty()) {
      s.failure = "sway started no Xwayland";
      return;
    }
    // A window already in front when the monitor starts.
    open({"wayland", "org.example.Before", "before"});
    if (::testing::Test::HasFatalFailure()) {
      s.failure = "the first window did not show";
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
        .display = sway->x_display,
        .system_bus_address = "unix:path=/nonexistent/lumenwick-test/system_bus_socket",
        .session_bus_address = sway->session_bus->address(),
        .diagnostics = watching->diagnostics,
        .wayland_display = (sway->runtime / sway->wayland_display).string(),
        .session_type = "wayland",
        .data_home = sway->dir->path() / "data",
        .foreground_watch = watching->watch,
        .on_ready = [&ready] { ready.set_value(); },
    });
    watching->monitor->start(std::move(sender));
    if (ready.get_future().wait_for(testing::kStarts) != std::future_status::ready) {
      sway->failure = "the monitor did not get ready";
    }
  }

  static void TearDownTestSuite() {
    delete watching;
    watching = nullptr;
    delete sway;
    sway = nullptr;
  }

  void SetUp() override {
    if (!sway->skip.empty()) GTEST_SKIP() << sway->skip;
    ASSERT_TRUE(sway->failure.empty()) << sway->failure;
  }

  // A window of the test's own program; waits until it is shown and sway, which gives each new
  // window the focus, has given it (an XWayland window is mapped in the X server before sway
  // shows it).
  static void open(std::vector<std::string> args) {
    const std::string title = args.back();
    auto window = testing::start_test_window(args, sway->client_env(), sway->logs / "windows.log");
    ASSERT_EQ(window->line(), "ready") << "the window did not show: " << args.front();
    sway->windows.push_back(std::move(window));
    wait_focused(title);
  }
  static void wait_focused(const std::string& title) {
    std::optional<std::string> last;
    EXPECT_TRUE(testing::eventually([&] {
      last = sway->focused_title();
      return last == title;
    })) << title
        << " is not focused; the focused window is " << ::testing::PrintToString(last);
  }
  static void native(const std::string& app_id, const std::string& title) {
    open({"wayland", app_id, title});
  }
  static void x11(const std::string& instance, const std::string& klass, const std::string& title) {
    open({"x11", instance, klass, title});
  }
  static void focus(const std::string& title) {
    // The criterion is a regular expression: anchored, "editor" is not "editor two" too.
    ASSERT_TRUE(sway->swaymsg("[title=\"^" + title + "$\"] focus")) << title;
    wait_focused(title);
  }
};

// The cases run in this order on one compositor and one monitor, as a desktop's day would.

TEST_F(SwaySuite, WhatIsInFrontAtTheStartIsAnsweredNotSent) {
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app(),
            (ForegroundApp{"org.example.before", "org.example.Before"}));
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt);
}

TEST_F(SwaySuite, ActivationsArriveInOrderXWaylandIncluded) {
  native("foot", "terminal");
  EXPECT_EQ(testing::activations(watching->receiver, 1),
            std::vector<std::string>{"com.apple.Terminal"});
  native("code", "editor");
  x11("mousepad", "Mousepad", "xwayland notes");
  x11("\xC9"
      "crit",
      "\xC9"
      "crit",
      "latin1");
  EXPECT_EQ(testing::activations(watching->receiver, 3),
            (std::vector<std::string>{"com.microsoft.VSCode", "mousepad", "\u00E9crit"}));
  // Back and forth between native and XWayland windows.
  focus("terminal");
  focus("xwayland notes");
  focus("editor");
  EXPECT_EQ(testing::activations(watching->receiver, 3),
            (std::vector<std::string>{"com.apple.Terminal", "mousepad", "com.microsoft.VSCode"}));
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app(),
            (ForegroundApp{"com.microsoft.VSCode", "code"}));
  EXPECT_EQ(watching->watch.unobservable_reason(), std::nullopt);
  // Nothing was said about the foreground (only the missing system bus of this rig).
  for (const auto& line : watching->diagnostics->lines()) {
    EXPECT_TRUE(line.starts_with("Activity monitor: no system bus")) << line;
  }
}

TEST_F(SwaySuite, OwnWindowsAreNotReported) {
  // This application's own window (WM_CLASS "lumenwick", which the compositor also gives as its
  // app_id), then back to the editor already reported: nothing, then the editor again.
  x11("com.lumenwick.desktop", "lumenwick", "own popover");
  EXPECT_EQ(testing::activations(watching->receiver, 0), std::vector<std::string>{});
  focus("editor");
  EXPECT_EQ(testing::activations(watching->receiver, 1),
            std::vector<std::string>{"com.microsoft.VSCode"});
}

TEST_F(SwaySuite, AnotherWindowOfTheApplicationInFrontIsNoActivation) {
  // The editor is in front. Each new window takes the focus.
  native("code", "editor two");
  x11("code", "Code", "xwayland editor");
  focus("editor");           // from the XWayland window to a native one of the same application
  focus("xwayland editor");  // and back
  focus("terminal");
  native("org.gnome.Console", "console");  // another terminal emulator: the same Terminal
  focus("terminal");
  focus("xwayland editor");
  focus("editor two");  // from the XWayland window to a native one again
  EXPECT_EQ(testing::activations(watching->receiver, 2),
            (std::vector<std::string>{"com.apple.Terminal", "com.microsoft.VSCode"}));
  EXPECT_EQ(watching->monitor->frontmost_reader()->frontmost_app()->bundle_id,
            "com.microsoft.VSCode");
}

TEST_F(SwaySuite, CompositorThatGoesAwayMakesTheForegroundUnobservable) {
  sway->windows.clear();
  sway->sway->stop();
  ASSERT_TRUE(
      testing::eventually([] { return watching->watch.unobservable_reason().has_value(); }));
  const auto line = testing::line_starting(
      *watching->diagnostics, "Activity monitor: the Wayland compositor's toplevel list");
  ASSERT_TRUE(line.has_value()) << ::testing::PrintToString(watching->diagnostics->lines());
  EXPECT_EQ(watching->watch.unobservable_reason(), *line);
  EXPECT_NE(line->find("unverified"), std::string::npos) << *line;
}

}  // namespace
}  // namespace lumenwick::linux_impl
