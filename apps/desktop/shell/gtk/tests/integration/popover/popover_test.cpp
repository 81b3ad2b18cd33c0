// The popover page in the real window shell: the built front end on our scheme in WebKitGTK,
// the command layer behind it, and the Lumenwick service played by the fake service under a
// test host name. Before pairing the popover shows the sign-in screen; after a pairing that the
// service approves it shows the main screen with the configuration's times. An Xvfb and a
// dbus-daemon of the suite's own, stopped by their process ids.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../../tray/tests/integration/tray_bus/bus_rig.h"
#include "../support/page_calls.h"
#include "../support/private_display.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/config/config.h"
#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/util/file.h"
#include "support/fake_service.h"
#include "support/fixed_device_name.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_notifier.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::Reply;
using namespace std::chrono_literals;

// The service's name in this suite: the application refuses loopback service addresses, so the
// fake service is reached by this name, mapped to loopback for the service client only.
constexpr std::string_view kServiceHost = "service.lumenwick.test";

// An exit that is only recorded: the suite's process goes on.
class RecordingExit final : public commands::ProcessExit {
 public:
  void exit(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// One application for the whole suite (GTK and WebKit are set up once per process), on a private
// display and bus, with the fake service and a configuration of 21:30 to 05:45 written before it
// starts. The pairing test comes last: after it the computer is linked.
struct Session {
  lumenwick::testing::TempDir dir;
  FakeService service{std::chrono::seconds(300)};
  std::shared_ptr<lumenwick::testing::RecordingOpener> opener =
      std::make_shared<lumenwick::testing::RecordingOpener>();
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  std::unique_ptr<lumenwick::testing::PrivateBus> bus;
  std::unique_ptr<lumenwick::testing::FakeWatcher> watcher;
  std::unique_ptr<lumenwick::testing::PrivateDisplay> display;
  std::unique_ptr<Application> app;
  std::string skip;
  std::string failure;

  // Sets up everything in order; answers why not, or nothing.
  std::string start() {
    bus = std::make_unique<lumenwick::testing::PrivateBus>(dir.path());
    if (bus->missing()) {
      skip = "dbus-daemon is not installed (scripts/bootstrap installs it)";
      return {};
    }
    if (bus->address().empty()) return "the private dbus-daemon did not come up";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    // No system bus: the machine's own is left alone.
    const std::string no_system_bus = "unix:path=" + (dir.path() / "no-system-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_system_bus.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WAYLAND_DISPLAY");
    watcher = std::make_unique<lumenwick::testing::FakeWatcher>(bus->address());
    if (!watcher->ready()) return "the fake status-bar host did not come up";

    display = std::make_unique<lumenwick::testing::PrivateDisplay>();
    if (display->name().empty()) {
      skip = "Xvfb did not start (scripts/bootstrap installs it)";
      return {};
    }
    ::setenv("DISPLAY", display->name().c_str(), 1);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the private display";

    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    config::Config config = config::Config::defaults();
    config.default_window = {{21, 30}, {5, 45}};
    config.server_url = service.base_url_for(kServiceHost);
    if (!util::write_file_atomic(data / "config.json", config.to_json_string()))
      return "config.json could not be written";
    service.on("GET", "/v1/me",
               Reply::json(200, R"({"email":"owl@example.test","handle":"night_owl",)"
                                R"("wall_rest_opt_in":false,)"
                                R"("streak":{"current_days":3,"longest_days":5}})"));

    Services services = production_services();
    services.exit = exit;
    services.data_dir = data;
    services.opener = opener;
    services.app.secrets = std::make_shared<lumenwick::testing::InMemorySecretStore>();
    services.app.notifier = std::make_shared<lumenwick::testing::RecordingNotifier>();
    services.app.device_name = std::make_shared<lumenwick::testing::FixedDeviceName>("Test laptop");
    services.app.client_options.resolve = {service.resolve_entry(kServiceHost)};
    services.launch_at_login = std::make_shared<XdgAutostart>(
        dir.path() / "home" / ".config" / "autostart", "/usr/bin/lumenwick");
    auto started = Application::start(std::move(services), {"lumenwick"});
    if (!started) return started.error();
    app = std::move(*started);
    if (!spin_until([&] { return app->ready() || app->exit_code() != 0; }))
      return "the setup step did not run";
    if (!app->ready()) return "the setup step failed";
    // The popover's page with its bridge, before any test talks to it (a loaded machine may take
    // a while to start the web process).
    WebKitWebView* view = app->shell().web_view("main");
    if (!spin_until(
            [&] {
              return in_page(
                         view,
                         "return document.readyState + ' ' + typeof window.__lumenwick_shell;") ==
                     R"("complete object")";
            },
            std::chrono::seconds(90)))
      return "the popover's page did not load";
    return {};
  }
};

Session* session = nullptr;

class PopoverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session = new Session();
    session->failure = session->start();
  }
  void TearDown() override {
    session->app.reset();
    session->watcher.reset();
    session->bus.reset();
    session->display.reset();
    delete session;
    session = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PopoverEnvironment);

class PopoverInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session->skip.empty()) GTEST_SKIP() << session->skip;
    ASSERT_TRUE(session->failure.empty()) << session->failure;
  }

  static Shell& shell() { return session->app->shell(); }
  static WebKitWebView* view() { return shell().web_view("main"); }
  static FakeService& service() { return session->service; }

  // What the page answers for a script body, as JSON text.
  static std::string page(const std::string& body) { return in_page(view(), body); }

  // Waits until the script body answers `expected` (JSON text).
  static bool page_shows(const std::string& body, const std::string& expected,
                         std::chrono::milliseconds limit = 60s) {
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

  static void show() {
    ASSERT_TRUE(shell().show("main"));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view())) != FALSE; }));
    settle_display();
  }

  static void hide() {
    (void)shell().hide("main");
    settle_display();
  }

  // The popover window's inner size now.
  static std::string window_size() {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view()))), &width, &height);
    return std::to_string(width) + "x" + std::to_string(height);
  }

  // Shows the popover, saves what it shows in both themes, and hides it again. `draw` (when
  // given) brings the screen about and answers whether the page shows it; it is run again for a
  // shot whose screen something else replaced meanwhile (the driver publishes its own status).
  static void save_screens(const std::string& name, const std::function<bool()>& draw = {}) {
    const auto folder = std::filesystem::current_path() / "popover-screens";
    std::filesystem::create_directories(folder);
    for (const char* theme : {"light", "dark"}) {
      SCOPED_TRACE(theme);
      ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: '" +
                     std::string(theme) + "'}); return 1;"),
                "1");
      ASSERT_TRUE(page_shows("return document.documentElement.getAttribute('data-theme');",
                             json(theme).dump()));
      ASSERT_NO_FATAL_FAILURE(show());
      bool shot = false;
      for (int attempt = 0; attempt < 5 && !shot; ++attempt) {
        if (draw && !draw()) continue;
        // Two frames, so that the theme and the window's size are painted.
        ASSERT_EQ(
            page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                 " return 1;"),
            "1");
        settle_display();
        const auto width = save_snapshot(view(), folder / (name + "-" + theme + ".png"));
        EXPECT_EQ(width, 320);
        shot = !draw || draw();
      }
      EXPECT_TRUE(shot) << "the screen did not stay for its picture";
      hide();
    }
    ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: 'auto'});"
                   " return 1;"),
              "1");
  }
};

constexpr const char* kScreen =
    "const el = document.querySelector('#app > .popover');"
    "return el ? el.dataset.screen : null;";

// A first opening before the page has loaded shows the window at once, in the page's own
// background colour in either theme, never white; the page then draws into it. Each theme gets a
// popover window of its own, shown as soon as it is made (before its page has loaded): a view
// shown before keeps its last frame, which is not what a first opening shows. The first frame
// painted after the window is mapped is saved in both themes.
TEST_F(PopoverInShell, AnOpeningBeforeThePageHasLoadedShowsThePagesBackground) {
  const auto folder = std::filesystem::current_path() / "popover-screens";
  std::filesystem::create_directories(folder);
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(shell().set_theme("main", std::string(theme) == "dark"
                                              ? std::optional(commands::Theme::Dark)
                                              : std::optional(commands::Theme::Light)));
    const guint32 background = std::string(theme) == "dark" ? 0x0B0F22 : 0xF5F6F8;
    WindowLayout layout = popover_window_layout();
    layout.label = std::string("first-") + theme;
    ASSERT_TRUE(shell().open(layout));
    const std::string label = layout.label;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(shell().web_view(label)));
    // The first frame the window shows, read back from the display once its first paint has
    // reached it (at idle after the paint).
    struct FirstFrame {
      GdkPixbuf* picture = nullptr;
      bool painted = false;
      GdkWindow* window = nullptr;
    } first;
    const gulong on_draw = g_signal_connect_after(
        toplevel, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
          auto* f = static_cast<FirstFrame*>(data);
          if (f->painted) return FALSE;
          f->painted = true;
          f->window = gtk_widget_get_window(widget);
          g_idle_add(
              [](gpointer data) -> gboolean {
                auto* f = static_cast<FirstFrame*>(data);
                gdk_display_sync(gdk_window_get_display(f->window));
                f->picture =
                    gdk_pixbuf_get_from_window(f->window, 0, 0, gdk_window_get_width(f->window),
                                               gdk_window_get_height(f->window));
                return G_SOURCE_REMOVE;
              },
              f);
          return FALSE;
        }),
        &first);
    (void)shell().show(label);
    EXPECT_TRUE(spin_until([&] { return first.picture != nullptr; }, 20s))
        << "no frame was painted";
    g_signal_handler_disconnect(toplevel, on_draw);
    if (first.picture != nullptr) {
      gdk_pixbuf_save(first.picture,
                      (folder / ("first-frame-" + std::string(theme) + ".png")).c_str(), "png",
                      nullptr, nullptr);
      std::printf("popover screenshot: %s\n",
                  (folder / ("first-frame-" + std::string(theme) + ".png")).c_str());
      // Every pixel of a frame painted before the page drew is the page's background; a page
      // that drew already (a fast machine) has its own pixels, but never a white panel in the
      // dark theme.
      const guchar* pixels = gdk_pixbuf_read_pixels(first.picture);
      const int channels = gdk_pixbuf_get_n_channels(first.picture);
      const int stride = gdk_pixbuf_get_rowstride(first.picture);
      std::size_t background_pixels = 0, white = 0, all = 0;
      std::set<guint32> colours;
      for (int y = 0; y < gdk_pixbuf_get_height(first.picture); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(first.picture); ++x) {
          const guchar* p = pixels + static_cast<std::size_t>(y) * stride + x * channels;
          const guint32 rgb = guint32{p[0]} << 16 | guint32{p[1]} << 8 | p[2];
          background_pixels += rgb == background;
          white += rgb == 0xFFFFFF;
          colours.insert(rgb);
          ++all;
        }
      }
      std::printf(
          "first frame (%s): %zu of %zu pixels the page's background, %zu white, %zu "
          "colours\n",
          theme, background_pixels, all, white, colours.size());
      if (colours.size() <= 2) {
        EXPECT_EQ(background_pixels, all) << "a blank first frame not in the page's background";
      } else if (std::string(theme) == "dark") {
        EXPECT_EQ(white, 0u) << "white in a dark first frame";
      }
      g_object_unref(first.picture);
    }
    // The page loads into the shown window.
    EXPECT_TRUE(spin_until([&] {
      return in_page(shell().web_view(label), "return document.readyState;") == R"("complete")";
    }));
    ASSERT_TRUE(shell().close(label));
    EXPECT_TRUE(spin_until([&] { return !shell().exists(label); }));
  }
  ASSERT_TRUE(shell().set_theme("main", std::nullopt));
}

TEST_F(PopoverInShell, NotLinkedShowsTheSignInScreen) {
  ASSERT_TRUE(page_shows(kScreen, R"("sign-in")"));
  EXPECT_EQ(page("return document.querySelector('.pv-subtitle').textContent;"),
            R"("Not signed in")");
  EXPECT_EQ(page("return document.querySelector('.sign-in-prompt').textContent;"),
            R"("Sign in required")");
  EXPECT_EQ(page("return document.getElementById('signInBtn').textContent;"),
            R"("Sign in or create account")");
  EXPECT_EQ(page("return document.querySelector('#quitBtn .menu-shortcut').textContent;"),
            R"("Ctrl Q")");
  // The window was fitted to the screen while the popover was still hidden (no animation frame
  // runs then), to the height the screen takes.
  const std::string drawn = page(
      "const h = Math.ceil(document.querySelector('.popover').getBoundingClientRect().height);"
      "return '320x' + Math.min(800, Math.max(200, h));");
  EXPECT_TRUE(spin_until([&] { return json(window_size()).dump() == drawn; }))
      << window_size() << " for " << drawn;
  EXPECT_FALSE(shell().is_visible("main").value_or(true));
  save_screens("sign-in");
}

TEST_F(PopoverInShell, TheClipboardIsThereOnOurScheme) {
  ASSERT_TRUE(page_shows(kScreen, R"("sign-in")"));
  EXPECT_EQ(page("return [window.isSecureContext, typeof navigator.clipboard?.writeText];"),
            R"([true,"function"])");
  ASSERT_NO_FATAL_FAILURE(show());
  EXPECT_EQ(page("try { await navigator.clipboard.writeText('pairing link'); return 'written'; }"
                 " catch (e) { return String(e); }"),
            R"("written")");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "pairing link");
  g_free(text);
  hide();
}

// The whole sign-in as the user makes it: the button asks the service for a pairing, the browser
// is sent to the pairing page, the service approves, and the popover comes forward with the main
// screen and the times of the configuration.
TEST_F(PopoverInShell, PairingApprovedShowsTheMainScreenWithTheConfiguredTimes) {
  ASSERT_TRUE(page_shows(kScreen, R"("sign-in")"));
  service().on("POST", "/v1/pair/start",
               Reply::json(200, R"({"code":"C0DE","pair_url":"https://lumenwick.test/pair/C0DE",)"
                                R"("poll_token":"poll-1","expires_at":"2030-01-01T00:00:00Z",)"
                                R"("poll_interval_secs":1})"));
  service().on("GET", "/v1/pair/poll",
               std::vector<Reply>{Reply::json(200, R"({"status":"pending"})"),
                                  Reply::held(Reply::json(
                                      200, R"({"status":"approved","session_jwt":"jwt-1",)"
                                           R"("refresh_token":"refresh-1",)"
                                           R"("device_token":"device-1","device_id":"dev-1"})"))});

  ASSERT_EQ(page("document.getElementById('signInBtn').click(); return 1;"), "1");
  ASSERT_TRUE(page_shows("return document.getElementById('pvCopyCodeBtn')?.textContent ?? null;",
                         R"("Copy code")"));
  EXPECT_EQ(session->opener->opened(),
            std::vector<std::string>{"https://lumenwick.test/pair/C0DE"});
  EXPECT_EQ(page("return document.querySelector('.shimmer-text').textContent;"),
            R"("Waiting for you to approve in the browser…")");
  save_screens("pairing-waiting");

  // The approval goes out only now, so the waiting screen above was the one the user saw.
  ASSERT_TRUE(spin_until([] { return service().requests_to("GET", "/v1/pair/poll").size() >= 2; }));
  service().release_held();

  ASSERT_TRUE(page_shows(kScreen, R"("main")"));
  EXPECT_TRUE(spin_until([] { return shell().is_visible("main") == true; }))
      << "the popover comes forward after the pairing";
  EXPECT_TRUE(page_shows(
      "return [...document.querySelectorAll('.row')].map((r) => r.textContent).join('|');",
      R"("Tonight's cutoff9:30 PM → 5:45 AM")"));
  EXPECT_TRUE(
      page_shows("return document.querySelector('.pv-subtitle').textContent;", R"("@night_owl")"));
  hide();
  save_screens("main-after-pairing");
}

// Linked now (the case above). A countdown that begins while the popover is hidden, in WebKit's
// own hidden state of the page: the grace screen is drawn and the window fitted to it at once,
// and the popover shows with the last status's numbers. The statuses come as the driver sends
// them; should the driver publish one of its own meanwhile, the case is tried again.
TEST_F(PopoverInShell, ACountdownBegunWhileHiddenIsDrawnAndSizedThenShownWithItsLatestNumbers) {
  hide();
  ASSERT_TRUE(page_shows("return document.visibilityState;", R"("hidden")"));
  const auto grace = [](int remaining) {
    return nlohmann::ordered_json{{"state", "grace"},
                                  {"streak", 3},
                                  {"grace_remaining_seconds", remaining},
                                  {"grace_total_seconds", 300},
                                  {"watched_app_in_grace", "Visual Studio Code"},
                                  {"grace_paused", false},
                                  {"override_remaining_seconds", nullptr},
                                  {"overridden_app", nullptr},
                                  {"overrides_remaining", 2},
                                  {"pauses_remaining", 4},
                                  {"current_window", {{"start", "21:30"}, {"end", "05:45"}}},
                                  {"paused_today", false},
                                  {"last_fall_pardoned", false}};
  };
  constexpr const char* kRing =
      "return document.getElementById('graceRing')?.getAttribute('aria-valuenow') ?? null;";
  // Whether the page comes to answer `expected`, without a failure when it does not.
  const auto comes_to = [&](const std::string& body, const std::string& expected) {
    return spin_until([&] { return page(body) == expected; }, 5s);
  };
  const auto countdown_at = [&](int remaining) {
    shell().emit("status-changed", grace(remaining));
    return comes_to(kScreen, R"("grace")") &&
           comes_to(kRing, json(std::to_string(remaining)).dump());
  };
  // One try: an empty answer, or what went wrong.
  const auto attempt = [&]() -> std::string {
    hide();
    if (!countdown_at(200)) return "the grace screen was not drawn while hidden";
    const std::string drawn = page(
        "const h = Math.ceil(document.querySelector('.popover').getBoundingClientRect().height);"
        "return '320x' + Math.min(800, Math.max(200, h));");
    if (!spin_until([&] { return json(window_size()).dump() == drawn; }, 5s))
      return "the window is " + window_size() + ", not " + drawn;
    // Numbers only, while hidden: drawn once the popover shows.
    shell().emit("status-changed", grace(199));
    shell().emit("status-changed", grace(198));
    show();
    const bool latest = comes_to(kRing, R"("198")");
    hide();
    return latest ? "" : "the popover showed without the latest numbers";
  };
  std::string failed = "not tried";
  for (int i = 0; i < 5 && !failed.empty(); ++i) failed = attempt();
  EXPECT_EQ(failed, "");
  save_screens("grace", [&] { return countdown_at(197); });
}

// Pictures of the screens whose rows carry the longest texts: a countdown for an application
// with a long name (its row and the two buttons under it), the fall with its two buttons, and
// the main screen's pause question with its two.
TEST_F(PopoverInShell, TheGraceScreenOfALongNameAndTheFallScreenAreDrawnWhole) {
  const auto status = [](const char* state, int remaining) {
    const bool grace = std::string_view(state) == "grace";
    return nlohmann::ordered_json{
        {"state", state},
        {"streak", grace ? 3 : 0},
        {"grace_remaining_seconds", grace ? json(remaining) : json(nullptr)},
        {"grace_total_seconds", grace ? json(300) : json(nullptr)},
        {"watched_app_in_grace",
         grace ? json("Visual Studio Code — Insiders Edition for the Night Shift") : json(nullptr)},
        {"grace_paused", false},
        {"override_remaining_seconds", nullptr},
        {"overridden_app", nullptr},
        {"overrides_remaining", 2},
        {"pauses_remaining", 4},
        {"current_window", {{"start", "21:30"}, {"end", "05:45"}}},
        {"paused_today", false},
        {"last_fall_pardoned", false}};
  };
  const auto shows = [&](const char* state, const std::string& screen) {
    shell().emit("status-changed", status(state, 180));
    return spin_until([&] { return page(kScreen) == json(screen).dump(); }, 5s);
  };
  save_screens("grace-long-name", [&] { return shows("grace", "grace"); });
  save_screens("fall", [&] { return shows("violation", "fall"); });
  // The main screen with its pause question open: Cancel and Pause tonight side by side.
  save_screens("main-pause-confirm", [&] {
    return shows("monitoring", "main") &&
           page(
               "document.getElementById('pauseBtn')?.click();"
               " return !!document.getElementById('pauseConfirmPanel');") == "true";
  });
}

// The view behind the page is the page's own background colour in either theme, never
// WebKit's white: it is what a window shows before its page has drawn, and around the popover's
// rounded corners.
TEST_F(PopoverInShell, TheViewBehindThePageHasThePagesOwnBackgroundInBothThemes) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: '" +
                   std::string(theme) + "'}); return 1;"),
              "1");
    ASSERT_TRUE(page_shows("return document.documentElement.getAttribute('data-theme');",
                           json(theme).dump()));
    // The page's colour as #rrggbb, from its own sheet.
    const std::string page_colour = page(
        "const probe = document.createElement('div');"
        "probe.style.color = 'var(--bg)';"
        "document.body.appendChild(probe);"
        "const [r, g, b] = getComputedStyle(probe).color.match(/\\d+/g).map(Number);"
        "probe.remove();"
        "return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');");
    GdkRGBA view_colour{};
    webkit_web_view_get_background_color(view(), &view_colour);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x",
                  static_cast<unsigned>(view_colour.red * 255 + 0.5),
                  static_cast<unsigned>(view_colour.green * 255 + 0.5),
                  static_cast<unsigned>(view_colour.blue * 255 + 0.5));
    EXPECT_EQ(json(text).dump(), page_colour);
    EXPECT_EQ(view_colour.alpha, 1.0);
  }
  ASSERT_EQ(page("await window.__lumenwick_shell.invoke('set_appearance', {appearance: 'auto'});"
                 " return 1;"),
            "1");
}

// A show asked for just as the hidden page turns to another screen waits for the page: the
// window is mapped at the size fitted to the new screen, never at the old one first. Should the
// driver publish a status of its own meanwhile, the case is tried again.
TEST_F(PopoverInShell, AShowWaitsForThePageToDrawAndFitItsNewScreen) {
  const auto status = [](const std::string& state) {
    return nlohmann::ordered_json{{"state", state},
                                  {"streak", state == "violation" ? 0 : 3},
                                  {"grace_remaining_seconds", nullptr},
                                  {"grace_total_seconds", nullptr},
                                  {"watched_app_in_grace", nullptr},
                                  {"grace_paused", false},
                                  {"override_remaining_seconds", nullptr},
                                  {"overridden_app", nullptr},
                                  {"overrides_remaining", 2},
                                  {"pauses_remaining", 4},
                                  {"current_window", {{"start", "21:30"}, {"end", "05:45"}}},
                                  {"paused_today", false},
                                  {"last_fall_pardoned", false}};
  };
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view()));
  struct AtMap {
    bool mapped = false;
    int width = 0, height = 0;
  } at_map;
  const gulong on_map =
      g_signal_connect(toplevel, "map-event",
                       G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                         auto* at = static_cast<AtMap*>(data);
                         if (!at->mapped)
                           gtk_window_get_size(GTK_WINDOW(widget), &at->width, &at->height);
                         at->mapped = true;
                         return FALSE;
                       }),
                       &at_map);
  const std::string fitted_size =
      "const h = Math.ceil(document.querySelector('.popover').getBoundingClientRect().height);"
      "return '320x' + Math.min(800, Math.max(200, h));";
  // One try: an empty answer, or what went wrong.
  const auto attempt = [&](const std::string& from, const std::string& to) -> std::string {
    hide();
    shell().emit("status-changed", status(from));
    if (!spin_until(
            [&] { return page(kScreen) == json(from == "violation" ? "fall" : "main").dump(); },
            5s))
      return "the " + from + " screen was not drawn";
    const std::string before = page(fitted_size);
    if (!spin_until([&] { return json(window_size()).dump() == before; }, 5s))
      return "the hidden window was not fitted to the " + from + " screen";
    at_map = {};
    // The new status and the show go out together, as when the status changes just before a
    // click on the icon.
    shell().emit("status-changed", status(to));
    (void)shell().show("main");
    if (!spin_until([&] { return at_map.mapped; }, 20s)) return "the popover was never shown";
    settle_display();
    const std::string screen = page(kScreen);
    if (screen != json(to == "violation" ? "fall" : "main").dump())
      return "another status came: " + screen;
    const std::string after = page(fitted_size);
    if (after == before) return "both screens are " + after + " high";
    const std::string mapped = json("320x" + std::to_string(at_map.height)).dump();
    if (at_map.width != 320 || mapped != after)
      return "mapped at " + std::to_string(at_map.width) + "x" + std::to_string(at_map.height) +
             ", fitted to " + after;
    return "";
  };
  std::string failed = "not tried";
  for (int i = 0; i < 4 && !failed.empty(); ++i) {
    failed =
        attempt(i % 2 == 0 ? "monitoring" : "violation", i % 2 == 0 ? "violation" : "monitoring");
    if (!failed.empty()) std::printf("try %d: %s\n", i + 1, failed.c_str());
    // A mapping at the wrong size is the fault itself: no second chance for it.
    if (failed.starts_with("mapped at")) break;
  }
  EXPECT_EQ(failed, "");
  g_signal_handler_disconnect(toplevel, on_map);
  hide();
}

// A resize of the shown popover is placed for the size it is taking: asked right after the
// resize, before the display has answered it, the popover's outer size is already the new one
// (the settings' 680 pixels are placed so that they fit on the screen, not for 320).
TEST_F(PopoverInShell, APlaceAskedForJustAfterAResizeIsForTheNewSize) {
  ASSERT_NO_FATAL_FAILURE(show());
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view()))), &width, &height);
  const int wider = width == 680 ? 320 : 680;
  ASSERT_TRUE(shell().set_size("main", {.width = static_cast<double>(wider), .height = 520}));
  const auto size = shell().outer_size("main");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, wider);
  EXPECT_EQ(size->height, 520);
  EXPECT_TRUE(spin_until([&] { return window_size() == std::to_string(wider) + "x520"; }));
  hide();
}

}  // namespace
}  // namespace lumenwick::shell::gtk
