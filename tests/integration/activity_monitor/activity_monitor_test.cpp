// The Linux activity monitor against a private desktop: Xvfb, a session bus, a stand-in system
// bus, a fake logind and screensaver, and this test as the window manager.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_rig.h"
#include "lumenwick/linux/linux_activity_monitor.h"
#include "lumenwick/linux/logind_power_off_delay.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"
#include "x11_windows.h"

namespace lumenwick::platform {

// Readable failures: the event's name and its application.
void PrintTo(const SystemEvent& event, std::ostream* out) {
  struct Name {
    std::ostream* out;
    void operator()(const SystemEvent::AppActivated& e) const {
      *out << "AppActivated{" << e.app.bundle_id << ", " << e.app.name.value_or("(no name)") << "}";
    }
    void operator()(const SystemEvent::WillSleep&) const { *out << "WillSleep"; }
    void operator()(const SystemEvent::DidWake&) const { *out << "DidWake"; }
    void operator()(const SystemEvent::ScreenDidLock&) const { *out << "ScreenDidLock"; }
    void operator()(const SystemEvent::ScreenDidUnlock&) const { *out << "ScreenDidUnlock"; }
    void operator()(const SystemEvent::AgentStarted&) const { *out << "AgentStarted"; }
    void operator()(const SystemEvent::WillPowerOff&) const { *out << "WillPowerOff"; }
  };
  std::visit(Name{out}, event.value);
}

}  // namespace lumenwick::platform

namespace lumenwick::linux_impl {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::ForegroundApp;
using platform::SystemEvent;
using testing::FakeDesktopServices;
using testing::Inhibitor;
using testing::WindowManager;

// Long enough for a loaded machine; only a failing test waits it out.
constexpr auto kArrives = 10s;
// How long an event that should not come is waited for.
constexpr auto kQuiet = 500ms;

// What the suite starts once per test program.
struct Desktop {
  testing::TempDir dir;
  std::unique_ptr<testing::Child> xvfb;
  std::unique_ptr<testing::Child> system_bus;
  std::unique_ptr<testing::Child> session_bus;
  std::unique_ptr<FakeDesktopServices> services;
  std::unique_ptr<WindowManager> wm;
  std::string display;
  std::string skip;     // why the suite cannot run here (a program is not installed)
  std::string failure;  // why the desktop did not come up
};

Desktop* desktop = nullptr;

void write_desktop_entry(const std::filesystem::path& folder, const std::string& id,
                         const std::string& name) {
  std::ofstream(folder / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
}

class ActivityMonitorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new Desktop();
    Desktop& d = *desktop;
    // Desktop entries of this test alone; GIO reads these variables once, at its first lookup.
    const auto applications = d.dir.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(d.dir.path() / "no-system-data");
    ::setenv("XDG_DATA_HOME", (d.dir.path() / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (d.dir.path() / "no-system-data").c_str(), 1);
    write_desktop_entry(applications, "code", "Visual Studio Code");
    write_desktop_entry(applications, "org.example.Notes", "Example Notes");

    d.xvfb = std::make_unique<testing::Child>(std::vector<std::string>{
        "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    const auto bus = [&](const char* name) {
      return std::make_unique<testing::Child>(std::vector<std::string>{
          "dbus-daemon", "--session", "--nofork", "--nopidfile",
          "--address=unix:dir=" + (d.dir.path() / name).string(), "--print-address=3"});
    };
    std::filesystem::create_directories(d.dir.path() / "system");
    std::filesystem::create_directories(d.dir.path() / "session");
    d.system_bus = bus("system");
    d.session_bus = bus("session");
    if (d.xvfb->missing() || d.system_bus->missing() || d.session_bus->missing()) {
      d.skip = "Xvfb or dbus-daemon is not installed (scripts/bootstrap installs them)";
      return;
    }
    if (d.xvfb->line().empty() || d.system_bus->line().empty() || d.session_bus->line().empty()) {
      d.failure = "Xvfb or a dbus-daemon did not come up";
      return;
    }
    d.display = ":" + d.xvfb->line();
    d.services = std::make_unique<FakeDesktopServices>(d.system_bus->line(), d.session_bus->line());
    d.wm = std::make_unique<WindowManager>(d.display);
    if (!d.services->ready() || !d.wm->connected()) d.failure = "the fakes did not come up";
  }

  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    if (!desktop->skip.empty()) GTEST_SKIP() << desktop->skip;
    ASSERT_TRUE(desktop->failure.empty()) << desktop->failure;
  }

  FakeDesktopServices& services() { return *desktop->services; }
  WindowManager& wm() { return *desktop->wm; }

  MonitorOptions options(std::promise<void>& ready) {
    return MonitorOptions{
        .display = desktop->display,
        .system_bus_address = desktop->system_bus->line(),
        .session_bus_address = desktop->session_bus->line(),
        .diagnostics = diagnostics_,
        .session_type = "x11",  // the rig is an X11 desktop, whatever session the test runs in
        .on_ready = [&ready] { ready.set_value(); },
    };
  }

  // Starts a monitor and waits until it watches every source.
  void start_monitor() {
    std::promise<void> ready;
    auto [sender, receiver] = util::channel<SystemEvent>();
    receiver_ = std::move(receiver);
    monitor_ = std::make_unique<LinuxActivityMonitor>(options(ready));
    monitor_->start(std::move(sender));
    ASSERT_EQ(ready.get_future().wait_for(kArrives), std::future_status::ready);
    EXPECT_TRUE(diagnostics_->lines().empty()) << ::testing::PrintToString(diagnostics_->lines());
  }

  std::optional<SystemEvent> next(std::chrono::milliseconds wait = kArrives) {
    return receiver_.recv_for(wait);
  }

  xcb_window_t window(std::string wm_class, std::optional<std::uint32_t> pid = std::nullopt,
                      std::optional<std::string> gtk_id = std::nullopt) {
    return wm().create({.wm_class = std::move(wm_class),
                        .gtk_application_id = std::move(gtk_id),
                        .pid = pid,
                        .colour = colours_[colour_++ % colours_.size()]});
  }

  // A window of an unmapped class made active: whatever the monitor sent before it, it sent
  // before this one's activation, so the test can tell that nothing came in between. Each marker
  // is an application of its own, so that it is news whether or not the monitor, reading late
  // on a busy machine, still counts the previous marker in front.
  void expect_marker_next() {
    const std::string id = "marker" + std::to_string(++markers_);
    const std::string name = "Marker" + std::to_string(markers_);
    const xcb_window_t marker = window(id + '\0' + name + '\0');
    wm().activate(marker);
    EXPECT_EQ(next(), SystemEvent(SystemEvent::AppActivated{{id, name}}));
  }

  std::shared_ptr<testing::CapturingDiagnostics> diagnostics_ =
      std::make_shared<testing::CapturingDiagnostics>();
  platform::SystemEventReceiver receiver_;
  std::unique_ptr<LinuxActivityMonitor> monitor_;
  std::vector<std::uint32_t> colours_ = {0x3465a4, 0xcc0000, 0x73d216, 0xf57900, 0x75507b};
  std::size_t colour_ = 0;
  int markers_ = 0;
};

TEST_F(ActivityMonitorSuite, CatalogWindowGivesExactlyOneActivationWithItsName) {
  start_monitor();
  const xcb_window_t code = window("code\0Code\0"s);
  wm().activate(code);
  EXPECT_EQ(next(),
            SystemEvent(SystemEvent::AppActivated{{"com.microsoft.VSCode", "Visual Studio Code"}}));
  // Another window of the application already in front is no activation.
  wm().activate(window("code\0Code\0"s));
  EXPECT_EQ(next(kQuiet), std::nullopt);
  expect_marker_next();
  // Back to it from another application is one again.
  wm().activate(code);
  EXPECT_EQ(next(),
            SystemEvent(SystemEvent::AppActivated{{"com.microsoft.VSCode", "Visual Studio Code"}}));
}

TEST_F(ActivityMonitorSuite, IdentifiesByTableEntryAndClass) {
  // An executable named like a catalog application's, standing in for it.
  const auto kitty = desktop->dir.path() / "kitty";
  std::filesystem::copy_file("/bin/sleep", kitty);
  testing::Child process({kitty.string(), "60"}, /*read_line=*/false);
  ASSERT_GT(process.pid(), 0);

  struct Case {
    std::string name;
    std::string wm_class;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> gtk_id;
    ForegroundApp expected;
  };
  const std::vector<Case> cases = {
      {"catalog by executable",
       "term\0Term\0"s,
       static_cast<std::uint32_t>(process.pid()),
       std::nullopt,
       {"net.kovidgoyal.kitty", "Term"}},
      {"unmapped with a desktop entry",
       "notes\0Notes\0"s,
       std::nullopt,
       "org.example.Notes",
       {"org.example.Notes", "Example Notes"}},
      {"unmapped without one: the lower-case class",
       "mousepad\0Mousepad\0"s,
       std::nullopt,
       std::nullopt,
       {"mousepad", "Mousepad"}},
      {"a WM_CLASS in Latin-1 (not UTF-8): one identifier, in UTF-8 and lower case",
       "\xC9"
       "crit\0\xC9"
       "crit\0"s,
       std::nullopt,
       std::nullopt,
       {"\u00E9crit", "\u00C9crit"}},
      {"the desktop's terminal is the system terminal",
       "gnome-terminal-server\0Gnome-terminal\0"s,
       std::nullopt,
       std::nullopt,
       {"com.apple.Terminal", "Gnome-terminal"}},
      {"catalog by class",
       "jetbrains-idea\0jetbrains-idea\0"s,
       std::nullopt,
       std::nullopt,
       {"com.jetbrains.intellij", "jetbrains-idea"}},
  };
  start_monitor();
  for (const auto& c : cases) {
    wm().activate(window(c.wm_class, c.pid, c.gtk_id));
    EXPECT_EQ(next(), SystemEvent(SystemEvent::AppActivated{c.expected})) << c.name;
  }
}

TEST_F(ActivityMonitorSuite, TheRootWatchIsInForceWhenItReturns) {
  // The monitor says it is ready once its watch returns; an activation the server carries out
  // before it took the watch would never be reported.
  auto x = XConnection::open(desktop->display);
  ASSERT_TRUE(x.has_value()) << x.error();
  wm().grab_server();
  auto watching = std::async(std::launch::async, [&] { x->watch_root_properties(); });
  EXPECT_EQ(watching.wait_for(kQuiet), std::future_status::timeout)
      << "it returned while the server could not yet have taken it";
  const xcb_window_t front = window("mousepad\0Mousepad\0"s);
  wm().ungrab_server();
  ASSERT_EQ(watching.wait_for(kArrives), std::future_status::ready);
  wm().activate(front);
  const auto deadline = std::chrono::steady_clock::now() + kArrives;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(x->get())) {
      const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
      seen = seen || ((raw->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                      notice->atom == x->net_active_window());
      std::free(raw);
    }
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << "the activation after the watch returned was not reported";
}

TEST_F(ActivityMonitorSuite, OwnWindowsAndWindowsWithoutClassGiveNothing) {
  start_monitor();
  struct Case {
    std::string name;
    xcb_window_t window;
  };
  const std::vector<Case> cases = {
      {"own by process id", window("code\0Code\0"s, static_cast<std::uint32_t>(::getpid()))},
      {"own by class", window("lumenwick\0Lumenwick\0"s)},
      {"without WM_CLASS", wm().create({.colour = 0x000000})},
  };
  for (const auto& c : cases) {
    wm().activate(c.window);
    EXPECT_EQ(next(kQuiet), std::nullopt) << c.name;
    expect_marker_next();
  }
}

TEST_F(ActivityMonitorSuite, VanishedWindowIsSkipped) {
  start_monitor();
  const xcb_window_t gone = window("code\0Code\0"s);
  wm().destroy(gone);
  wm().activate(gone);
  EXPECT_EQ(next(kQuiet), std::nullopt);
  expect_marker_next();
}

TEST_F(ActivityMonitorSuite, SleepWakeLockUnlockAndPowerOffArriveInOrder) {
  start_monitor();
  ASSERT_TRUE(services().wait_for_inhibitors(1, kArrives));
  const std::size_t first = services().inhibitors().size() - 1;
  EXPECT_EQ(services().inhibitors()[first].what, "sleep");
  EXPECT_EQ(services().inhibitors()[first].mode, "delay");

  services().prepare_for_sleep(true);
  services().prepare_for_sleep(false);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::WillSleep{}));
  EXPECT_EQ(next(), SystemEvent(SystemEvent::DidWake{}));
  // The sleep was let go once announced, and held again after the wake.
  EXPECT_TRUE(services().wait_released(first, kArrives));
  ASSERT_TRUE(services().wait_for_inhibitors(first + 2, kArrives));
  EXPECT_EQ(services().inhibitors()[first + 1].what, "sleep");
  EXPECT_FALSE(services().inhibitors()[first + 1].released);

  // The screensavers: one lock, whichever of them says so.
  services().screensaver_active(/*gnome=*/false, true);
  services().screensaver_active(/*gnome=*/true, true);
  services().screensaver_active(/*gnome=*/true, false);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::ScreenDidLock{}));
  EXPECT_EQ(next(), SystemEvent(SystemEvent::ScreenDidUnlock{}));

  // The session's lock hint.
  services().locked_hint(true);
  services().locked_hint(true);
  services().locked_hint(false);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::ScreenDidLock{}));
  EXPECT_EQ(next(), SystemEvent(SystemEvent::ScreenDidUnlock{}));

  // A lock the screensaver reported is not reported again by the session; a power-off that is
  // called off sends nothing.
  services().screensaver_active(/*gnome=*/false, true);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::ScreenDidLock{}));
  services().locked_hint(true);
  services().prepare_for_shutdown(false);
  services().prepare_for_shutdown(true);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::WillPowerOff{}));
  EXPECT_EQ(next(kQuiet), std::nullopt);
}

TEST_F(ActivityMonitorSuite, RefusedSleepDelayIsOneLineAndSleepIsStillSeen) {
  services().refuse_inhibitors(true);
  std::promise<void> ready;
  auto [sender, receiver] = util::channel<SystemEvent>();
  receiver_ = std::move(receiver);
  monitor_ = std::make_unique<LinuxActivityMonitor>(options(ready));
  monitor_->start(std::move(sender));
  ASSERT_EQ(ready.get_future().wait_for(kArrives), std::future_status::ready);
  for (int i = 0; i < 2; ++i) {
    services().prepare_for_sleep(true);
    services().prepare_for_sleep(false);
    EXPECT_EQ(next(), SystemEvent(SystemEvent::WillSleep{}));
    EXPECT_EQ(next(), SystemEvent(SystemEvent::DidWake{}));
  }
  // The wakes asked again; the refusal was said once. (The next notice on the same bus comes
  // after those asks.)
  services().prepare_for_shutdown(true);
  EXPECT_EQ(next(), SystemEvent(SystemEvent::WillPowerOff{}));
  const auto lines = diagnostics_->lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("Activity monitor: logind gave no sleep delay (")) << lines[0];
  services().refuse_inhibitors(false);
}

TEST_F(ActivityMonitorSuite, DroppedReceiverAndTenMoreNoticesDoNotCrash) {
  start_monitor();
  ASSERT_TRUE(services().wait_for_inhibitors(1, kArrives));
  const std::size_t held = services().inhibitors().size();
  receiver_ = platform::SystemEventReceiver();  // the receiver goes away

  for (int i = 0; i < 3; ++i) {
    wm().activate(window("code\0Code\0"s));
    wm().activate(window("mousepad\0Mousepad\0"s));
  }
  services().prepare_for_sleep(true);
  services().prepare_for_sleep(false);
  services().prepare_for_sleep(true);
  services().prepare_for_sleep(false);
  // The last wake takes the sleep delay again: by then every notice before it was handled.
  EXPECT_TRUE(services().wait_for_inhibitors(held + 2, kArrives));
  monitor_.reset();
  EXPECT_TRUE(diagnostics_->lines().empty()) << ::testing::PrintToString(diagnostics_->lines());
}

TEST_F(ActivityMonitorSuite, FrontmostReaderAnswersTheActiveWindow) {
  const X11FrontmostAppReader reader(desktop->display);
  wm().activate(window("code\0Code\0"s));
  EXPECT_EQ(reader.frontmost_app(), (ForegroundApp{"com.microsoft.VSCode", "Visual Studio Code"}));
  wm().activate(window("lumenwick\0Lumenwick\0"s));
  EXPECT_EQ(reader.frontmost_app(), std::nullopt);
  wm().activate(XCB_NONE);
  EXPECT_EQ(reader.frontmost_app(), std::nullopt);
}

// GNOME Shell as far as the monitor asks it: it owns "org.gnome.Shell" and its extension's object
// answers GetFocus with a code window, `delay` late. Served on a thread of its own.
class SlowShell {
 public:
  SlowShell(const std::string& address, std::chrono::milliseconds delay) : delay_(delay) {
    std::promise<bool> up;
    auto owned = up.get_future();
    thread_ = std::thread([this, address, &up] { serve(address, up); });
    ready_ = owned.get();
  }
  ~SlowShell() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  bool ready() const { return ready_; }

 private:
  void serve(const std::string& address, std::promise<bool>& up) {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="com.lumenwick.Foreground"><method name="GetFocus">
             <arg type="s" direction="out"/><arg type="s" direction="out"/>
             <arg type="s" direction="out"/><arg type="u" direction="out"/>
           </method></interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable kVtable = {&SlowShell::on_method, nullptr, nullptr, {}};
    bool owned = false;
    if (bus != nullptr && node != nullptr &&
        g_dbus_connection_register_object(bus, "/com/lumenwick/Foreground", node->interfaces[0],
                                          &kVtable, this, nullptr, nullptr) != 0) {
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.gnome.Shell", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      guint32 result = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &result);
      owned = result == 1;  // the primary owner
    }
    up.set_value(owned);
    g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    GSource* later =
        g_timeout_source_new(static_cast<guint>(static_cast<SlowShell*>(self)->delay_.count()));
    g_source_set_callback(
        later,
        [](gpointer call) -> gboolean {
          g_dbus_method_invocation_return_value(
              static_cast<GDBusMethodInvocation*>(call),
              g_variant_new("(sssu)", "code", "Code", "code", 0u));
          return G_SOURCE_REMOVE;
        },
        invocation, nullptr);
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
  }

  std::chrono::milliseconds delay_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  bool ready_ = false;
};

TEST_F(ActivityMonitorSuite, AShellThatAnswersLateIsAskedAgainNotTakenForOneWithoutItsExtension) {
  // Later than the monitor's own time-out for the question.
  SlowShell shell(desktop->session_bus->line(), std::chrono::milliseconds(7000));
  ASSERT_TRUE(shell.ready());
  std::promise<void> ready;
  auto [sender, receiver] = util::channel<SystemEvent>();
  receiver_ = std::move(receiver);
  MonitorOptions gnome = options(ready);
  gnome.session_type = "wayland";
  gnome.wayland_display = "";
  gnome.data_home = desktop->dir.path() / "slow-shell-data";
  monitor_ = std::make_unique<LinuxActivityMonitor>(std::move(gnome));
  monitor_->start(std::move(sender));
  ASSERT_EQ(ready.get_future().wait_for(30s), std::future_status::ready);
  // Once the shell answers, what is in front is known (kept, not sent), and the monitor never
  // said that the extension was off.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (monitor_->frontmost_reader()->frontmost_app() !=
             ForegroundApp{"com.microsoft.VSCode", "Visual Studio Code"} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(monitor_->frontmost_reader()->frontmost_app(),
            (ForegroundApp{"com.microsoft.VSCode", "Visual Studio Code"}));
  for (const auto& line : diagnostics_->lines()) {
    EXPECT_EQ(line.find("is not enabled"), std::string::npos) << line;
  }
  EXPECT_EQ(next(kQuiet), std::nullopt);
}

TEST_F(ActivityMonitorSuite, PowerOffDelayHoldsUntilItsHoldGoes) {
  LogindPowerOffDelay delay(diagnostics_, desktop->system_bus->line());
  const std::size_t before = services().inhibitors().size();
  auto first = delay.take();
  auto second = delay.take();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(services().wait_for_inhibitors(before + 2, kArrives));
  const Inhibitor taken = services().inhibitors()[before];
  EXPECT_EQ(taken.what, "shutdown");
  EXPECT_EQ(taken.who, "Lumenwick");
  EXPECT_EQ(taken.mode, "delay");
  EXPECT_FALSE(taken.released);

  first.reset();
  EXPECT_TRUE(services().wait_released(before, kArrives));
  // Each hold is its own: letting one go keeps the other.
  EXPECT_FALSE(services().inhibitors()[before + 1].released);
  second.reset();
  EXPECT_TRUE(services().wait_released(before + 1, kArrives));
  EXPECT_TRUE(diagnostics_->lines().empty());
}

}  // namespace
}  // namespace lumenwick::linux_impl
