// The whole application as a user runs it, on the desktops users have: the real program with a
// home of its own, a session bus with a keyring, a notification service and a status-bar host, a
// stand-in system bus with logind, a display (an Xvfb with openbox, or sway headless with its
// Xwayland and a native Wayland editor), and the Lumenwick service played by the fake
// service under a test host name (the program's loopback purge stays in force). The program's wall
// clock and sleep-including clock are moved from outside it.
//
// One evening, one case after the other, each building on the one before: the pairing through
// the popover; the cut-off reminders and the window opening at its start; a watched work
// application brought to the front and the grace running out; then a sleep and a wake inside the
// window, a restart inside it, a power-off and a sign-out. Pictures of every screen go to
// e2e-<session>/ in the build folder. The same scenario is built once per kind of session
// (LUMENWICK_E2E_SESSION: "x11" or "sway").

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../apps/desktop/shell/gtk/tests/integration/support/private_display.h"
#include "../../../apps/desktop/shell/tray/tests/integration/tray_bus/bus_rig.h"
#include "../../integration/activity_monitor/desktop_rig.h"
#include "../support/e2e_rig.h"
#include "lumenwick/config/config.h"
#include "lumenwick/util/file.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::e2e {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::Reply;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The name the run-on-private-host wrapper maps to loopback, and the zone it makes the system's.
constexpr std::string_view kSession = LUMENWICK_E2E_SESSION;
constexpr bool kWayland = kSession == "sway";

constexpr const char* kServiceHost = "service.lumenwick.test";
constexpr auto kZoneOffset = 5h + 30min;  // Asia/Kolkata, no daylight saving time
constexpr const char* kDeviceId = "dev-e2e-1";
// How long the suite waits for the program to answer something it did; generous, for a loaded
// machine (it bounds a failure, it is not what a case measures).
constexpr std::chrono::seconds kPatient{90};

// 20:40 in the suite's zone, two days after today: later than the machine's boot, as a clock of a
// running machine must be.
Clock::time_point evening_at(int hour, int minute, int second = 0) {
  const auto today = std::chrono::floor<std::chrono::days>(Clock::now());
  return today + std::chrono::days(2) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) - kZoneOffset;
}

std::string artifacts() {
  const auto folder = std::filesystem::current_path() / ("e2e-" + std::string(kSession));
  static const bool emptied = [&] {
    std::filesystem::remove_all(folder);
    return true;
  }();
  (void)emptied;
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Everything the scenario starts once, in the order it needs it.
struct Desktop {
  lumenwick::testing::TempDir dir;
  std::filesystem::path home, data_home, config_home, data, runtime;
  std::unique_ptr<lumenwick::testing::PrivateBus> system_bus, session_bus;
  std::unique_ptr<lumenwick::testing::FakeDesktopServices> logind;
  std::unique_ptr<lumenwick::testing::FakeWatcher> watcher;
  std::unique_ptr<FakeNotifications> notifications;
  std::unique_ptr<lumenwick::testing::PrivateDisplay> display;
  std::unique_ptr<Process> window_manager, keyring, app, work_app;
  // Under sway: a window of another program that a click elsewhere gives the focus to.
  std::unique_ptr<Process> other_app;
  std::string x_display;  // Xvfb's, or sway's Xwayland
  std::filesystem::path swaysock;
  FakeService service{std::chrono::seconds(900)};
  std::unique_ptr<MovedClocks> clocks;
  Environment env;
  int runs = 0;
  std::string skip, failure;

  std::string start();
  std::string start_display();
  bool start_app();
  void stop_app() {
    if (app) app->stop();
    app.reset();
  }
  std::string item() const {
    const auto r = watcher->registrations();
    return r.empty() ? std::string() : r.back().sender;
  }
};

Desktop* desktop = nullptr;

std::string Desktop::start() {
  const std::vector<std::string> programs =
      kWayland
          ? std::vector<std::string>{"sway",    "Xwayland",    "grim",
                                     "xdotool", "dbus-daemon", "gnome-keyring-daemon",
                                     "sqlite3"}
          : std::vector<std::string>{
                "Xvfb", "openbox", "xdotool", "dbus-daemon", "gnome-keyring-daemon", "sqlite3"};
  for (const std::string& program : programs) {
    if (!run_program({"sh", "-c", std::string("command -v ") + program},
                     {{"PATH", "/usr/bin:/bin"}})) {
      skip = program + " is not installed (scripts/bootstrap installs it)";
      return {};
    }
  }
  if (!std::filesystem::exists(LUMENWICK_FAKETIME_LIBRARY)) {
    skip = "libfaketime is not installed (scripts/bootstrap installs it)";
    return {};
  }
  if (!std::getenv("LUMENWICK_E2E_HOST_READY"))
    return "the suite runs only through run-on-private-host.sh (ctest does so)";

  home = dir.path() / "home";
  data_home = home / ".local" / "share";
  config_home = home / ".config";
  data = data_home / "com.lumenwick.desktop";
  runtime = dir.path() / "run";
  for (const auto& d : {data_home / "applications", config_home, runtime, data})
    std::filesystem::create_directories(d);
  ::chmod(runtime.c_str(), 0700);

  std::filesystem::create_directories(dir.path() / "system-bus");
  std::filesystem::create_directories(dir.path() / "session-bus");
  system_bus = std::make_unique<lumenwick::testing::PrivateBus>(dir.path() / "system-bus");
  session_bus = std::make_unique<lumenwick::testing::PrivateBus>(dir.path() / "session-bus");
  if (system_bus->address().empty() || session_bus->address().empty())
    return "a private dbus-daemon did not come up";
  logind = std::make_unique<lumenwick::testing::FakeDesktopServices>(system_bus->address(),
                                                                     session_bus->address());
  if (!logind->ready()) return "the fake logind and screensavers did not come up";
  watcher = std::make_unique<lumenwick::testing::FakeWatcher>(session_bus->address());
  if (!watcher->ready()) return "the fake status-bar host did not come up";
  notifications = std::make_unique<FakeNotifications>(session_bus->address());
  if (!notifications->ready()) return "the fake notification service did not come up";

  env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
         {"HOME", home.string()},
         {"XDG_DATA_HOME", data_home.string()},
         {"XDG_CONFIG_HOME", config_home.string()},
         {"XDG_CACHE_HOME", (home / ".cache").string()},
         {"XDG_RUNTIME_DIR", runtime.string()},
         {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
         {"XDG_SESSION_TYPE", kWayland ? "wayland" : "x11"},
         {"DBUS_SESSION_BUS_ADDRESS", session_bus->address()},
         {"DBUS_SYSTEM_BUS_ADDRESS", system_bus->address()},
         {"LANG", "C.UTF-8"},
         {"NO_AT_BRIDGE", "1"}};

  if (auto failed = start_display(); !failed.empty()) return failed;
  // The login keyring, created and unlocked with a test-only password read from its input.
  keyring = std::make_unique<Process>(
      std::vector<std::string>{"sh", "-c",
                               "printf %s lumenwick-test-only | exec gnome-keyring-daemon "
                               "--foreground --unlock --components=secrets"},
      env, artifacts() + "/keyring.log");
  if (!wait_until(
          [&] {
            return run_program(
                       {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                        "string:org.freedesktop.secrets"},
                       env)
                .has_value();
          },
          kPatient))
    return "gnome-keyring did not take the Secret Service name";

  // The user's browser: it only notes the pages it was sent to.
  const auto browser = dir.path() / "browser";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> "
                         << (dir.path() / "opened").string() << "\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::ofstream(data_home / "applications" / "e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
         "x-scheme-handler/https=e2e-browser.desktop\n";

  // The service the computer is paired with: the only thing of the program's own written for it.
  config::Config config = config::Config::defaults();
  config.server_url = service.base_url_for(kServiceHost);
  if (!util::write_file_atomic(data / "config.json", config.to_json_string()))
    return "config.json could not be written";
  service.on("GET", "/v1/me",
             Reply::json(200, R"({"email":"owl@example.test","handle":"night_owl",)"
                              R"("wall_rest_opt_in":false,)"
                              R"("streak":{"current_days":3,"longest_days":5}})"));
  service.on("PATCH", "/v1/devices/me", Reply::empty(204));

  clocks = std::make_unique<MovedClocks>(dir.path());
  clocks->set_wall(evening_at(20, 40));
  env["LD_PRELOAD"] = std::string(LUMENWICK_SLEPT_CLOCK) + " " + LUMENWICK_FAKETIME_LIBRARY;
  env["FAKETIME_TIMESTAMP_FILE"] = clocks->offset_file().string();
  env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  env["FAKETIME_CACHE_DURATION"] = "1";
  env["LUMENWICK_E2E_SLEPT_FILE"] = clocks->slept_file().string();
  return {};
}

// The display: Xvfb with openbox, or sway headless with its Xwayland (the program is an X11
// client under Wayland too).
std::string Desktop::start_display() {
  if (!kWayland) {
    display = std::make_unique<lumenwick::testing::PrivateDisplay>();
    if (display->name().empty()) return "Xvfb did not start";
    x_display = display->name();
    env["DISPLAY"] = x_display;
    window_manager = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                               env, artifacts() + "/openbox.log");
    return {};
  }
  if (::geteuid() == 0) return "sway does not run as root (run-on-private-host.sh --as-user)";
  std::ofstream(dir.path() / "sway.conf") << "xwayland force\n"
                                             "output HEADLESS-1 resolution 1280x800\n"
                                             "default_border none\n";
  Environment sway_env = env;
  sway_env["WLR_BACKENDS"] = "headless";
  sway_env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  sway_env["WLR_RENDERER"] = "pixman";
  window_manager = std::make_unique<Process>(
      std::vector<std::string>{"sway", "-c", (dir.path() / "sway.conf").string()}, sway_env,
      artifacts() + "/sway.log");
  std::string wayland_display;
  if (!wait_until(
          [&] {
            for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
              const std::string name = entry.path().filename().string();
              if (name.starts_with("sway-ipc.")) swaysock = entry.path();
              if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland_display = name;
            }
            return !swaysock.empty() && !wayland_display.empty();
          },
          kPatient))
    return "sway did not come up";
  env["WAYLAND_DISPLAY"] = wayland_display;
  env["SWAYSOCK"] = swaysock.string();
  // Xwayland's display is known to sway once it is up: it hands it to what it starts.
  const auto display_file = dir.path() / "xwayland-display";
  if (!wait_until(
          [&] {
            (void)run_program({"swaymsg", "exec printenv DISPLAY > " + display_file.string()}, env);
            std::this_thread::sleep_for(300ms);
            auto text = util::read_file(display_file);
            if (text && !text->empty()) x_display = text->substr(0, text->find('\n'));
            return !x_display.empty();
          },
          kPatient))
    return "sway started no Xwayland";
  env["DISPLAY"] = x_display;
  return {};
}

bool Desktop::start_app() {
  const std::size_t registered = watcher->registrations().size();
  ++runs;
  app = std::make_unique<Process>(std::vector<std::string>{LUMENWICK_EXECUTABLE}, env,
                                  artifacts() + "/lumenwick-run" + std::to_string(runs) + ".log");
  return app->started() && watcher->wait_for_registrations(registered + 1, 60s);
}

class E2eEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    desktop = new Desktop();
    desktop->failure = desktop->start();
  }
  void TearDown() override {
    desktop->stop_app();
    // The log as the night left it, beside the pictures.
    if (auto text = run_program({"sqlite3", "-readonly", (desktop->data / "events.db").string(),
                                 "SELECT seq, occurred_at, type, payload FROM events ORDER BY seq"},
                                desktop->env))
      std::ofstream(artifacts() + "/events.txt") << *text;
    delete desktop;
    desktop = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new E2eEnvironment);

// --- what the user sees and does ----------------------------------------------------------------

std::optional<std::string> xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_program(args, desktop->env);
}

bool swaymsg(const std::string& command) {
  return run_program({"swaymsg", command}, desktop->env).has_value();
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  std::string name = {};  // the title of the window this is the place of; empty: the screen
};

// The program's visible window whose name is `name` (the popover is "Lumenwick").
std::optional<std::string> visible_window(const std::string& name) {
  auto found = xdotool({"search", "--onlyvisible", "--class", "lumenwick"});
  if (!found) return std::nullopt;
  std::istringstream ids(*found);
  for (std::string id; std::getline(ids, id);) {
    auto title = xdotool({"getwindowname", id});
    if (title && title->substr(0, title->find('\n')) == name) return id;
  }
  return std::nullopt;
}

// Where sway shows the window of that title (it places the windows of Xwayland itself).
std::optional<Geometry> sway_window(const std::string& name) {
  auto text = run_program({"swaymsg", "-r", "-t", "get_tree"}, desktop->env);
  if (!text) return std::nullopt;
  const json tree = json::parse(*text, nullptr, false);
  std::optional<Geometry> found;
  const std::function<void(const json&)> visit = [&](const json& node) {
    if (!node.is_object() || found) return;
    if (node.value("name", json()).is_string() && node["name"] == name &&
        node.value("visible", false)) {
      const json& r = node["rect"];
      found = Geometry{r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
      return;
    }
    for (const char* children : {"nodes", "floating_nodes"})
      if (node.contains(children))
        for (const json& child : node[children]) visit(child);
  };
  visit(tree);
  return found;
}

std::optional<Geometry> geometry(const std::string& window) {
  auto text = xdotool({"getwindowgeometry", "--shell", window});
  if (!text) return std::nullopt;
  Geometry g;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// What the screen shows: the X server's root window, or the compositor's own picture.
std::optional<Picture> screen() {
  if (!kWayland) return grab_screen(desktop->x_display);
  const auto png = desktop->dir.path() / "screen.png";
  if (!run_program({"grim", png.string()}, desktop->env)) return std::nullopt;
  return load_png(png);
}

// Saves the screen once `window` shows a drawn page that stays the same for half a second, and
// answers what it showed.
Picture shoot(const std::string& name, const Geometry& window) {
  std::optional<Picture> last, shown;
  const bool drawn = wait_until(
      [&] {
        auto now = screen();
        if (!now) return false;
        const bool settled = last && last->rgb == now->rgb &&
                             now->colours_in(window.x, window.y, window.width, window.height) > 16;
        last = std::move(now);
        if (settled) shown = last;
        if (!settled) std::this_thread::sleep_for(400ms);
        return settled;
      },
      60s);
  EXPECT_TRUE(drawn) << name << ": the window showed no settled page";
  const Picture picture = shown ? *shown : last.value_or(Picture{});
  EXPECT_TRUE(save_png(picture, artifacts() + "/" + name + ".png")) << name;
  return picture;
}

// Both displays are this wide; the item is clicked near their top right corner.
constexpr int kScreenWidth = 1280;

// A left click on the status-bar item, as the host passes it on, at the screen's top right.
void click_tray() {
  // A busy program may answer late; whether the popover came up is what counts.
  (void)desktop->watcher->call(desktop->item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "Activate", g_variant_new("(ii)", 1180, 0), nullptr);
}

// Where the window is on the screen: as the X server has it, or as sway shows it.
Geometry place_of(const std::string& window, const std::string& name) {
  Geometry place =
      kWayland ? sway_window(name).value_or(Geometry{}) : geometry(window).value_or(Geometry{});
  place.name = name;
  return place;
}

// The popover's window and its place, once its page has drawn and fitted it: the place and the
// picture inside it (only there: another program's window may be drawing) stay the same across two
// looks, the picture showing a drawn page (more than a few colours). A window just mapped, or one
// whose page still grows it, is not taken as final.
std::optional<Geometry> settled_popover(std::chrono::milliseconds limit) {
  std::optional<Geometry> last_place;
  std::optional<Picture> last_picture;
  std::optional<Geometry> settled;
  (void)wait_until(
      [&] {
        const auto window = visible_window("Lumenwick");
        if (!window) {
          last_place.reset();
          return false;
        }
        const Geometry place = place_of(*window, "Lumenwick");
        auto picture = screen();
        if (!picture || place.width == 0) return false;
        const bool same = last_place && last_picture && last_place->x == place.x &&
                          last_place->y == place.y && last_place->width == place.width &&
                          last_place->height == place.height &&
                          last_picture->pixels_in(place.x, place.y, place.width, place.height) ==
                              picture->pixels_in(place.x, place.y, place.width, place.height) &&
                          picture->colours_in(place.x, place.y, place.width, place.height) > 16;
        last_place = place;
        last_picture = std::move(picture);
        if (same) settled = place;
        return same;
      },
      limit);
  return settled;
}

// The popover, shown by a click on the item (made again while it stays hidden); its place on
// the screen once its page has drawn and fitted it. A click is given a long while to show the
// popover before the next: a second click while the first is still on its way hides it again.
Geometry open_popover() {
  const bool shown = wait_until(
      [&] {
        if (visible_window("Lumenwick")) return true;
        click_tray();
        return wait_until([] { return visible_window("Lumenwick").has_value(); }, 30s);
      },
      kPatient);
  EXPECT_TRUE(shown) << "the popover did not come up";
  if (!shown) return Geometry{};
  auto place = settled_popover(kPatient);
  EXPECT_TRUE(place) << "the popover's page did not settle";
  // Under the icon: centred below the point the item was clicked at, kept inside the screen (at
  // the right edge of this one). sway places the windows of Xwayland itself (it centres a
  // floating window) whatever place the program asks for: there only the window's own place is
  // taken.
  if (kWayland) return place.value_or(Geometry{});
  Geometry seen = place.value_or(Geometry{});
  EXPECT_TRUE(wait_until(
      [&] {
        const auto window = visible_window("Lumenwick");
        if (!window) return false;
        seen = place_of(*window, "Lumenwick");
        return seen.x == kScreenWidth - seen.width && seen.y == 0;
      },
      20s))
      << "the popover came up at " << seen.x << "," << seen.y << " (" << seen.width << "x"
      << seen.height << "), not under the icon";
  if (place && (place->x != seen.x || place->y != seen.y)) place = settled_popover(kPatient);
  return place.value_or(Geometry{});
}

// The popover once it has taken `width` (its screens and the settings differ in width) and its
// page has settled there.
Geometry popover_of_width(int width) {
  Geometry g;
  EXPECT_TRUE(wait_until(
      [&] {
        auto window = visible_window("Lumenwick");
        if (window) g = place_of(*window, "Lumenwick");
        if (!window || g.width != width) return false;
        const auto settled = settled_popover(20s);
        if (settled) g = *settled;
        return settled && settled->width == width;
      },
      kPatient))
      << "the popover is " << g.width << " wide, not " << width;
  return g;
}

// A click at a point of a window, given relative to its top left corner; a negative y is
// measured up from its bottom edge (the popover's footer), at the height the window has when
// the click is made.
void click_at(const Geometry& window, int x, int y) {
  // The window's place and size are read again now, not taken from when it was first seen: the
  // click goes where the window is at this moment (as long as it still has the width it was
  // read at, that is, the same screen of the popover).
  Geometry at = window;
  if (!window.name.empty()) {
    (void)wait_until(
        [&] {
          const auto shown = visible_window(window.name);
          if (!shown) return false;
          const Geometry now = place_of(*shown, window.name);
          if (now.width != window.width) return false;
          at = now;
          return true;
        },
        10s);
  }
  if (y < 0) y += at.height;
  // Under sway too: Xwayland takes the input of its own test extension for its windows, which
  // sway places where it shows them.
  // Not --sync: it waits for the display to report the move, which a loaded Xwayland may not do
  // within xdotool's time. The pointer is looked for instead, and moved once more if it is not
  // there yet.
  const std::string px = std::to_string(at.x + x);
  const std::string py = std::to_string(at.y + y);
  const auto there = [&] {
    const auto at = xdotool({"getmouselocation", "--shell"});
    return at && at->find("X=" + px + "\n") != std::string::npos &&
           at->find("Y=" + py + "\n") != std::string::npos;
  };
  ASSERT_TRUE(xdotool({"mousemove", px, py}));
  if (!wait_until(there, 5s)) {
    ASSERT_TRUE(xdotool({"mousemove", px, py}));
  }
  ASSERT_TRUE(xdotool({"click", "1"}));
}

// Clicks until `done` holds: a click that a busy page or a window just mapped missed is made
// again, as a user would (at most three times).
bool click_until(const Geometry& window, int x, int y, const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    click_at(window, x, y);
    if (wait_until(done, 20s)) return true;
    // Which X window the server had under the pointer, against where the window was looked
    // for: a click that went elsewhere says so in the log.
    const auto pointer = xdotool({"getmouselocation", "--shell"});
    std::string under = pointer.value_or("(no answer)");
    if (const auto at = under.find("WINDOW="); at != std::string::npos) {
      const std::string id = under.substr(at + 7, under.find('\n', at) - at - 7);
      under += xdotool({"getwindowname", id}).value_or("(no name)\n");
      under += xdotool({"getwindowgeometry", id}).value_or("(no geometry)\n");
    }
    std::cerr << "click " << attempt + 1 << " at " << x << "," << y << " of the window (seen at "
              << window.x << "," << window.y << ", " << window.width << "x" << window.height
              << ") had no effect within 20 s; the pointer:\n"
              << under;
  }
  return false;
}

// The popover's width now (0 when it is not shown).
int popover_width() {
  auto window = visible_window("Lumenwick");
  return window ? place_of(*window, "Lumenwick").width : 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Moves the program's wall clock on by `step`, as time passing while it was not looking.
void advance(std::chrono::seconds step) {
  desktop->clocks->set_wall(desktop->clocks->wall_now() + step);
  std::this_thread::sleep_for(MovedClocks::kSeen);
}

// The date of the evening in the suite's zone, as the log writes a night: 2026-12-19.
std::string night_text() {
  const auto local = evening_at(12, 0) + kZoneOffset;
  const std::time_t t = Clock::to_time_t(local);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// The rows of one type, their payloads parsed.
std::vector<json> payloads(const std::string& type) {
  std::vector<json> found;
  // The program writes while the suite reads: a read that found the log busy is made again.
  std::optional<std::string> text;
  for (int attempt = 0; attempt < 10 && !text; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    text = run_program(
        {"sqlite3", "-readonly", "-cmd", ".timeout 5000", (desktop->data / "events.db").string(),
         "SELECT payload FROM events WHERE type = '" + type + "' ORDER BY seq"},
        desktop->env);
  }
  for (const auto& line : lines_of(text.value_or("")))
    found.push_back(json::parse(line, nullptr, false));
  return found;
}

bool wait_for_row(const std::string& type, std::chrono::seconds limit = kPatient,
                  std::size_t count = 1) {
  return wait_until([&] { return payloads(type).size() >= count; }, limit);
}

std::string last_label() {
  const auto labels = desktop->watcher->labels();
  return labels.empty() ? std::string() : labels.back();
}

// Clicks on the desktop beside every window: the popover loses the focus and hides.
void click_desktop() {
  if (kWayland && desktop->work_app) {
    (void)swaymsg("[app_id=\"code\"] focus");
    return;
  }
  // sway keeps the focus where it is for a click on an empty workspace, and the pointer of
  // Xwayland's test extension reaches no native window: the focus goes to the other program's.
  if (kWayland && desktop->other_app) {
    (void)swaymsg("[app_id=\"lumenwick-e2e-notes\"] focus");
    return;
  }
  click_at(Geometry{}, 60, 760);
}

// The program's visible windows other than the popover.
std::optional<std::string> other_window() {
  auto found = xdotool({"search", "--onlyvisible", "--class", "lumenwick"});
  if (!found) return std::nullopt;
  for (const auto& id : lines_of(*found)) {
    auto title = xdotool({"getwindowname", id});
    if (title && !title->empty() && title->substr(0, title->find('\n')) != "Lumenwick") return id;
  }
  return std::nullopt;
}

// The machine boots again `ago` before the program's wall clock now: the boot time that
// /proc/stat gives (a file of the suite's own on its private host) is rewritten in place.
bool boot_again(std::chrono::seconds ago) {
  const char* path = std::getenv("LUMENWICK_E2E_PROC_STAT");
  if (path == nullptr) return false;
  const auto text = util::read_file(path);
  if (!text) return false;
  std::string out;
  for (const auto& line : lines_of(*text)) {
    if (line.starts_with("btime ")) {
      const auto boot = std::chrono::duration_cast<std::chrono::seconds>(
          (desktop->clocks->wall_now() - ago).time_since_epoch());
      out += "btime " + std::to_string(boot.count()) + "\n";
    } else {
      out += line + "\n";
    }
  }
  std::ofstream(path, std::ios::trunc) << out;  // in place: the mount holds this very file
  return true;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(desktop, nullptr);
    if (!desktop->skip.empty()) GTEST_SKIP() << desktop->skip;
    ASSERT_TRUE(desktop->failure.empty()) << desktop->failure;
  }
  static FakeService& service() { return desktop->service; }
};

// --- the evening ---------------------------------------------------------------------------------

TEST_F(Session, PairsThroughThePopover) {
  ASSERT_TRUE(desktop->start_app()) << "the program did not put its item in the status bar";
  service().on("POST", "/v1/pair/start",
               Reply::json(200, R"({"code":"C0DE","pair_url":"https://lumenwick.test/pair/C0DE",)"
                                R"("poll_token":"poll-1","expires_at":"2030-01-01T00:00:00Z",)"
                                R"("poll_interval_secs":1})"));
  // The approval is held until the test has seen the program wait; a busy machine may let the
  // program give up on that poll first, and then the next poll gets the approval.
  const Reply approved = Reply::json(
      200, std::string(R"({"status":"approved","session_jwt":"jwt-1","refresh_token":"refresh-1",)"
                       R"("device_token":"device-1","device_id":")") +
               kDeviceId + R"("})");
  service().on("GET", "/v1/pair/poll",
               std::vector<Reply>{Reply::json(200, R"({"status":"pending"})"),
                                  Reply::held(approved), approved});

  const Geometry popover = open_popover();
  shoot("01-sign-in", popover);
  EXPECT_EQ(popover.width, 320);
  // "Sign in or create account", below the prompt.
  EXPECT_TRUE(click_until(popover, 160, 124, [] {
    return !service().requests_to("POST", "/v1/pair/start").empty();
  })) << "the sign-in button asked the service for no pairing";
  EXPECT_TRUE(wait_until(
      [] {
        auto opened = util::read_file(desktop->dir.path() / "opened");
        return opened && *opened == "https://lumenwick.test/pair/C0DE\n";
      },
      kPatient))
      << "the browser was not sent to the pairing page";
  shoot("02-pairing-waiting", popover);

  // The user approves in the browser: the service answers the next poll with the tokens.
  ASSERT_TRUE(wait_until([] { return service().requests_to("GET", "/v1/pair/poll").size() >= 2; },
                         kPatient));
  service().release_held();

  // The driver starts: it reports the device with the device token, and the status-bar title
  // shows the streak.
  ASSERT_TRUE(wait_until([] { return !service().requests_to("PATCH", "/v1/devices/me").empty(); },
                         kPatient))
      << "the paired computer never reported itself";
  EXPECT_EQ(service().requests_to("PATCH", "/v1/devices/me").front().header("Authorization"),
            "Bearer device-1");
  EXPECT_TRUE(wait_until(
      [] {
        return !desktop->watcher->labels().empty() && !desktop->watcher->labels().back().empty();
      },
      kPatient));
  // The tokens went to the keyring, not to the file.
  const auto credentials = util::read_file(desktop->data / "credentials.json");
  ASSERT_TRUE(credentials);
  EXPECT_NE(credentials->find(kDeviceId), std::string::npos);
  EXPECT_EQ(credentials->find("device-1\""), std::string::npos) << *credentials;
  EXPECT_EQ(credentials->find("jwt-1"), std::string::npos) << *credentials;

  const Geometry main_screen = open_popover();
  shoot("03-main-after-pairing", main_screen);
}

// The user moves the window's start to 21:30 and the grace to one minute in the settings.
TEST_F(Session, ChangesTheWindowInTheSettings) {
  ASSERT_FALSE(service().requests_to("PATCH", "/v1/devices/me").empty()) << "not paired";
  const Geometry popover = open_popover();
  ASSERT_EQ(popover.height, 525) << "not the main screen";
  // The footer's "Settings".
  EXPECT_TRUE(click_until(popover, 160, -28, [] { return popover_width() == 680; }));
  const Geometry settings = popover_of_width(680);
  shoot("04-settings-duzudi", settings);

  // The minutes of the start time, typed; then the grace of one minute. A keystroke that a busy
  // page missed is typed again, as a user would.
  json saved;
  const auto saved_as_wanted = [&] {
    auto text = util::read_file(desktop->data / "config.json");
    if (!text) return false;
    saved = json::parse(*text, nullptr, false);
    return saved.is_object() && saved["default_window"]["start"] == "21:30" &&
           saved["grace_seconds"] == 60;
  };
  for (int attempt = 0; attempt < 3 && !saved_as_wanted(); ++attempt) {
    click_at(settings, 412, 141);
    ASSERT_TRUE(xdotool({"type", "--delay", "150", "30"}));
    click_at(settings, 434, 272);
    (void)wait_until(saved_as_wanted, 8s);
  }
  EXPECT_TRUE(saved_as_wanted()) << saved.dump();
  EXPECT_EQ(saved["default_window"]["end"], "06:00");
  shoot("05-settings-changed", settings);

  EXPECT_TRUE(click_until(settings, 40, 27, [] { return popover_width() == 320; }));  // "← Back"
  const Geometry main_screen = popover_of_width(320);
  shoot("06-main-after-settings", main_screen);
}

// Every opening puts the popover under the icon, whether it was hidden by a second click on
// the item or by a click elsewhere, before and after a trip through the settings and back (the
// place is checked where the window manager keeps to it: openbox; under sway the openings and
// closings are made all the same).
TEST_F(Session, ThePopoverOpensUnderTheIconEveryTime) {
  ASSERT_FALSE(service().requests_to("PATCH", "/v1/devices/me").empty()) << "not paired";
  if (kWayland) {
    desktop->other_app = std::make_unique<Process>(
        std::vector<std::string>{LUMENWICK_TEST_WINDOW, "wayland", "lumenwick-e2e-notes", "Notes"},
        desktop->env, artifacts() + "/notes.log");
    ASSERT_TRUE(wait_until([] { return sway_window("Notes").has_value(); }, kPatient))
        << "the other program's window did not come up";
  }
  const auto hidden = [] {
    return wait_until([] { return !visible_window("Lumenwick"); }, kPatient);
  };
  const auto open_and_hide = [&](const std::string& round) {
    for (const bool by_the_item : {true, false, true}) {
      SCOPED_TRACE(round +
                   (by_the_item ? ", hidden by the item" : ", hidden by a click elsewhere"));
      const Geometry popover = open_popover();
      EXPECT_EQ(popover.width, 320);
      if (by_the_item) {
        click_tray();
      } else {
        click_desktop();
      }
      ASSERT_TRUE(hidden()) << "the popover stayed";
    }
  };
  open_and_hide("before the settings");

  const Geometry popover = open_popover();
  ASSERT_TRUE(click_until(popover, 160, -28, [] { return popover_width() == 680; }));  // Settings
  const Geometry settings = popover_of_width(680);
  if (!kWayland) {
    EXPECT_EQ(settings.x, kScreenWidth - 680);
    EXPECT_EQ(settings.y, 0);
  }
  EXPECT_TRUE(click_until(settings, 40, 27, [] { return popover_width() == 320; }));  // "← Back"
  const Geometry back = popover_of_width(320);
  if (!kWayland) {
    EXPECT_EQ(back.x, kScreenWidth - 320);
    EXPECT_EQ(back.y, 0);
  }
  click_desktop();
  ASSERT_TRUE(hidden()) << "the popover stayed";

  open_and_hide("after the settings");
  if (desktop->other_app) desktop->other_app->stop();
  desktop->other_app.reset();
}

// The reminders before the window, the window opening at its start, a watched editor brought
// to the front, and its grace running out.
TEST_F(Session, TheGraceRunsOutInTheWindow) {
  ASSERT_FALSE(service().requests_to("PATCH", "/v1/devices/me").empty()) << "not paired";
  service().on("POST", std::string("/v1/devices/") + kDeviceId + "/events",
               Reply::json(200, R"({"acked_seq":1000000})"));
  click_desktop();

  desktop->clocks->set_wall(evening_at(21, 15));
  ASSERT_TRUE(desktop->notifications->wait_for("Cutoff in 15 minutes", kPatient));
  desktop->clocks->set_wall(evening_at(21, 29, 30));
  ASSERT_TRUE(desktop->notifications->wait_for("Cutoff in 1 minute", kPatient));
  {
    const auto received = desktop->notifications->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].body, "Wrap it up. 21:30 is the line.");
    EXPECT_EQ(received[1].body, "Last commit. We mean it.");
  }
  EXPECT_TRUE(payloads("window_started").empty()) << "a window opened before its start";

  desktop->clocks->set_wall(evening_at(21, 30, 5));
  ASSERT_TRUE(wait_for_row("window_started"));
  const json started = payloads("window_started").front();
  EXPECT_EQ(started["night"], night_text());
  EXPECT_EQ(started["window"], "21:30-06:00");
  shoot("07-main-in-window", open_popover());
  click_desktop();

  // The user opens the editor: it comes to the front and its grace of one minute starts.
  desktop->work_app = std::make_unique<Process>(
      kWayland ? std::vector<std::string>{LUMENWICK_TEST_WINDOW, "wayland", "code",
                                          "main.cpp - Visual Studio Code"}
               : std::vector<std::string>{LUMENWICK_TEST_WINDOW, "x11", "code", "Code",
                                          "main.cpp - Visual Studio Code"},
      desktop->env, artifacts() + "/work-app.log");
  ASSERT_TRUE(wait_for_row("grace_started"));
  const json grace = payloads("grace_started").front();
  EXPECT_EQ(grace["app_id"], "com.microsoft.VSCode");
  EXPECT_EQ(grace["grace_seconds_given"], 60);
  EXPECT_TRUE(wait_until(
      [] {
        const std::string label = last_label();
        return label.starts_with("\U0001F534 00:") || label.starts_with("\u26AB 00:");
      },
      kPatient))
      << last_label();
  shoot("08-grace", open_popover());
  // Back to the editor.
  if (kWayland) {
    ASSERT_TRUE(swaymsg("[app_id=\"code\"] focus"));
  } else {
    ASSERT_TRUE(
        xdotool({"search", "--sync", "--onlyvisible", "--class", "Code", "windowactivate"}));
    click_at(Geometry{}, 60, 60);
  }

  // A minute later the editor is still in front: the night is a fall.
  for (int step = 0; step < 3 && payloads("violation").empty(); ++step) advance(25s);
  ASSERT_TRUE(wait_for_row("violation", kPatient));
  const json fall = payloads("violation").front();
  EXPECT_EQ(fall["app_id"], "com.microsoft.VSCode");
  EXPECT_EQ(fall["grace_seconds_given"], 60);
  EXPECT_EQ(fall["window_start_local"], "21:30");
  EXPECT_GE(fall["foreground_seconds"].get<int>(), 60);
  ASSERT_TRUE(desktop->notifications->wait_for("Lumenwick", kPatient));
  for (const auto& n : desktop->notifications->received()) {
    if (n.summary != "Lumenwick") continue;
    EXPECT_TRUE(n.body.starts_with("Visual Studio Code at 21:3")) << n.body;
    EXPECT_TRUE(n.body.ends_with(". The wall knows.")) << n.body;
  }
  EXPECT_TRUE(wait_until([] { return last_label() == "\u26A0 0"; }, kPatient)) << last_label();
  shoot("09-fall", open_popover());

  // The next upload carries the night's rows to the service, with the device token.
  EXPECT_TRUE(wait_until(
      [] {
        for (const auto& r :
             service().requests_to("POST", std::string("/v1/devices/") + kDeviceId + "/events"))
          if (r.body.find("\"violation\"") != std::string::npos) return true;
        advance(30s);
        return false;
      },
      60s))
      << "no upload carried the fall";
  const auto uploads =
      service().requests_to("POST", std::string("/v1/devices/") + kDeviceId + "/events");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().header("Authorization"), "Bearer device-1");
}

// The reports window, opened from the popover's footer, shows the night with its fall.
TEST_F(Session, TheReportsWindowShowsTheFall) {
  ASSERT_FALSE(payloads("violation").empty()) << "no fall to report";
  // Under sway the reports window is tiled at half of this 1280-pixel screen, narrower than its
  // minimum size: it draws all the same, its page scrolling sideways.
  const Geometry popover = open_popover();
  std::optional<std::string> reports;
  // The footer's "Reports".
  ASSERT_TRUE(click_until(popover, 52, -28, [&] { return (reports = other_window()).has_value(); }))
      << "the reports window did not open";
  const Geometry window = place_of(*reports, "Lumenwick Reports");
  EXPECT_GT(window.width, 320);
  shoot("10-reports", window);
  // A close that a busy window missed is asked for again, as a user clicks the close button again,
  // on the window shown at that moment: a click on "Reports" that a busy program answered late
  // opens the window anew once the first one is gone.
  bool closed = false;
  std::string seen;
  for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
    const auto shown = other_window();
    if (!shown) {
      closed = true;
      break;
    }
    seen += " " + *shown + " (" + xdotool({"getwindowname", *shown}).value_or("no name\n");
    seen.back() = ')';
    if (kWayland) {
      ASSERT_TRUE(swaymsg("[title=\"^Lumenwick Reports$\"] kill"));
    } else {
      ASSERT_TRUE(close_window(desktop->x_display, *shown));
    }
    closed = wait_until([] { return !other_window(); }, 20s);
  }
  EXPECT_TRUE(closed) << "the reports window stayed; closed in turn:" << seen;
}

// Later that night: the computer sleeps for two hours and wakes, the program is restarted
// inside the window, and the computer is powered off.
TEST_F(Session, TheNightWithASleepARestartAndAPowerOff) {
  ASSERT_FALSE(payloads("violation").empty()) << "the evening before did not run";
  click_desktop();

  desktop->logind->prepare_for_sleep(true);
  std::this_thread::sleep_for(1s);
  desktop->clocks->sleep_for(2h);
  std::this_thread::sleep_for(MovedClocks::kSeen);
  desktop->logind->prepare_for_sleep(false);
  // The two hours are one gap of the kind "slept" (the wake may add a moment's gap of its own
  // after it), never an unexplained one: the night stays verified.
  ASSERT_TRUE(wait_for_row("monitoring_gap"));
  std::this_thread::sleep_for(2s);
  const auto gaps = payloads("monitoring_gap");
  const json& gap = gaps.front();
  EXPECT_GE(gap["slept_seconds"].get<std::int64_t>(), 7100) << gap.dump();
  EXPECT_LE(gap["slept_seconds"].get<std::int64_t>(), 7300) << gap.dump();
  for (const json& g : gaps) EXPECT_EQ(g["kind"], "slept") << g.dump();

  // A restart inside the window resumes it: no second window, and the fall still stands.
  desktop->stop_app();
  advance(20s);
  ASSERT_TRUE(desktop->start_app());
  EXPECT_TRUE(wait_until([] { return last_label() == "\u26A0 0"; }, kPatient)) << last_label();
  EXPECT_EQ(payloads("window_started").size(), 1u);
  EXPECT_TRUE(payloads("window_completed").empty());
  shoot("11-after-restart", open_popover());
  click_desktop();

  // The power-off: the program notes it and sends its last rows while logind waits for it.
  ASSERT_TRUE(desktop->logind->wait_for_inhibitors(1, kPatient));
  const std::size_t held = desktop->logind->inhibitors().size() - 1;
  const auto uploads_before =
      service().requests_to("POST", std::string("/v1/devices/") + kDeviceId + "/events").size();
  desktop->logind->prepare_for_shutdown(true);
  ASSERT_TRUE(wait_for_row("agent_stopped"));
  EXPECT_EQ(payloads("agent_stopped").back(), json({{"reason", "os_shutdown"}}));
  EXPECT_TRUE(desktop->logind->wait_released(held, 10s)) << "the power-off was held up";
  EXPECT_TRUE(wait_until(
      [&] {
        const auto uploads =
            service().requests_to("POST", std::string("/v1/devices/") + kDeviceId + "/events");
        return uploads.size() > uploads_before &&
               uploads.back().body.find("os_shutdown") != std::string::npos;
      },
      10s))
      << "the last rows did not go out before the power-off";
  desktop->app->kill_hard();
  desktop->app.reset();
}

// The next morning the computer boots after the window's end: the program, started again,
// closes the night as a fall with the power-off in it; then the user signs out.
TEST_F(Session, TheMorningAfterAndASignOut) {
  ASSERT_FALSE(payloads("agent_stopped").empty()) << "the night before did not run";
  ASSERT_EQ(desktop->app, nullptr);
  desktop->clocks->set_wall(evening_at(24 + 6, 20));
  if (!boot_again(60s)) GTEST_SKIP() << "the boot time cannot be set on this host";
  ASSERT_TRUE(desktop->start_app());

  ASSERT_TRUE(wait_for_row("window_completed"));
  const json completed = payloads("window_completed").front();
  EXPECT_EQ(completed["clean"], false) << completed.dump();
  bool powered_off = false;
  for (const json& g : payloads("monitoring_gap")) powered_off |= g["kind"] == "powered_off";
  EXPECT_TRUE(powered_off) << "the power-off is not in the log";
  EXPECT_TRUE(wait_until(
      [] {
        for (const auto& r :
             service().requests_to("POST", std::string("/v1/devices/") + kDeviceId + "/events"))
          if (r.body.find("window_completed") != std::string::npos) return true;
        advance(30s);
        return false;
      },
      kPatient))
      << "the night's end was not uploaded";
  const Geometry morning = open_popover();
  shoot("12-morning", morning);

  service().on("DELETE", std::string("/v1/me/devices/") + kDeviceId, Reply::empty(204));
  // The footer's "Settings".
  EXPECT_TRUE(click_until(morning, 160, -28, [] { return popover_width() == 680; }));
  const Geometry settings = popover_of_width(680);
  click_at(settings, 96, 259);  // "Account & sync"
  shoot("13-account", settings);
  // "Disconnect", then "Yes, disconnect" in its place.
  const std::string device_path = std::string("/v1/me/devices/") + kDeviceId;
  for (int attempt = 0; attempt < 3 && service().requests_to("DELETE", device_path).empty();
       ++attempt) {
    click_at(settings, 260, 340);
    if (attempt == 0) shoot("14-disconnect", settings);
    click_at(settings, 594, 340);
    (void)wait_until([&] { return !service().requests_to("DELETE", device_path).empty(); }, 20s);
  }

  // The service is told with the session token, the computer forgets the account, the title
  // goes, and the popover asks to sign in again.
  ASSERT_TRUE(
      wait_until([&] { return !service().requests_to("DELETE", device_path).empty(); }, kPatient))
      << "the service was not told";
  EXPECT_EQ(service().requests_to("DELETE", device_path).front().header("Authorization"),
            "Bearer jwt-1");
  EXPECT_TRUE(wait_until(
      [] { return !std::filesystem::exists(desktop->data / "credentials.json"); }, kPatient));
  EXPECT_FALSE(std::filesystem::exists(desktop->data / "server_nights.json"));
  EXPECT_TRUE(wait_until([] { return last_label().empty(); }, kPatient)) << last_label();
  const Geometry signed_out = popover_of_width(320);
  shoot("15-signed-out", signed_out);
  // The log stays: the nights are the user's.
  EXPECT_EQ(payloads("window_completed").size(), 1u);
}

}  // namespace
}  // namespace lumenwick::e2e
