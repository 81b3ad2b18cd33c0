// The shell on a real display: an Xvfb server of the suite's own, GTK windows with WebKitGTK
// views loading fixture pages from our scheme, the bridge both ways.

#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/shell/gtk/shell_port.h"
#include "lumenwick/shell/manifest.h"
#include "support/fake_service.h"
#include "support/page_calls.h"
#include "support/private_display.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The script world of the bridge's relay, the only world with the message handler.
constexpr const char* kBridgeWorld = "lumenwick-bridge";

// What a frame that shares its page's origin tries, as `frame`: the page's own bridge object,
// an event on the page's document as the bridge's halves once used, and the handler; it reports
// what it got to the page. The frame's own bridge and handler are tried too.
std::string own_origin_frame_script(const std::string& frame) {
  return "(async () => {"
         "  const calls = [['get_status', {}], ['plugin:window|hide', {}]];"
         "  const forged = (cmd, args) => new Promise((resolve, reject) => {"
         "    const doc = window.top.document;"
         "    const call = 1000000 + Math.floor(Math.random() * 1000000);"
         "    doc.addEventListener('lumenwick:bridge-answer', (e) => {"
         "      try { const [c, a] = JSON.parse(e.detail); if (c === call) resolve(a); }"
         "      catch (x) {}"
         "    });"
         "    const event = new CustomEvent('lumenwick:bridge-request',"
         "        {detail: JSON.stringify({call, cmd, args}), cancelable: true});"
         "    if (doc.dispatchEvent(event)) reject('not taken');"
         "  });"
         "  const ways = {"
         "    top: (cmd, args) => window.top.__lumenwick_shell.invoke(cmd, args),"
         "    event: forged,"
         "    handler: (cmd, args) => window.webkit.messageHandlers.lumenwick.postMessage("
         "        {cmd, args}),"
         "    bridge: (cmd, args) => window.__lumenwick_shell.invoke(cmd, args),"
         "  };"
         "  const results = [];"
         "  for (const [cmd, args] of calls) {"
         "    for (const [way, call] of Object.entries(ways)) {"
         "      let outcome;"
         "      try {"
         "        const hang = new Promise((_, fail) => setTimeout(() => fail('no answer'), "
         "10000));"
         "        const answer = await Promise.race([Promise.resolve().then(() => call(cmd, args)),"
         "                                           hang]);"
         "        outcome = {answered: answer === undefined ? null : answer};"
         "      } catch (e) {"
         "        outcome = {refused: String(e)};"
         "      }"
         "      results.push({cmd, way, ...outcome});"
         "    }"
         "  }"
         "  window.top.postMessage({frame: " +
         json(frame).dump() +
         ", results}, '*');"
         "})();";
}

// The fixture front end: a page whose module imports a second module.
const std::map<std::string, std::pair<std::string, std::string>>& fixture_files() {
  static const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"/index.html",
       {"text/html",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Fixture</title>"
        "<script type=\"module\" crossorigin src=\"/assets/page.js\"></script></head>"
        "<body style=\"margin:0;background:#101430;color:#e8c25a;font:22px sans-serif\">"
        "<div id=\"app\" style=\"padding:24px\">waiting</div></body></html>"}},
      {"/reports.html",
       {"text/html",
        "<!doctype html><html><head><title>Fixture reports</title>"
        "<script type=\"module\" crossorigin src=\"/assets/page.js\"></script></head>"
        "<body><div id=\"app\">waiting</div></body></html>"}},
      {"/links.html",
       {"text/html",
        "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Links</title>"
        "<style>body{margin:0} a{display:block;height:40px;line-height:40px}</style></head><body>"
        "<a id=\"blank-https\" target=\"_blank\" href=\"https://example.invalid/blank\">a</a>"
        "<a id=\"plain-https\" href=\"https://example.invalid/plain\">b</a>"
        "<a id=\"plain-mailto\" href=\"mailto:someone@example.invalid\">c</a>"
        "<a id=\"blank-tel\" target=\"_blank\" href=\"tel:+15550100\">d</a>"
        "<a id=\"blank-http\" target=\"_blank\" href=\"http://example.invalid/http\">e</a>"
        "<a id=\"blank-ours\" target=\"_blank\" href=\"lumenwick://localhost/index.html\">f</a>"
        "<a id=\"blank-ftp\" target=\"_blank\" href=\"ftp://example.invalid/file\">g</a>"
        "</body></html>"}},
      // A page that keeps what the frames inside it report to it.
      {"/frames.html",
       {"text/html",
        "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Frames</title></head><body>"
        "<script>window.reports = {};"
        "window.addEventListener('message', (e) => {"
        "  if (e.data && e.data.frame) window.reports[e.data.frame] = e.data.results; });"
        "</script></body></html>"}},
      // A page of ours that, shown in a frame, tries every way to the shell from there.
      {"/probe.html",
       {"text/html",
        "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Probe</title>"
        "<script src=\"/assets/probe.js\"></script></head><body></body></html>"}},
      {"/assets/probe.js", {"text/javascript", own_origin_frame_script("ours")}},
      {"/assets/page.js",
       {"text/javascript",
        "import { windowLabel } from './shared.js';\n"
        "document.getElementById('app').textContent = 'module ran in ' + windowLabel();\n"
        "window.moduleRan = true;\n"}},
      {"/assets/shared.js",
       {"text/javascript",
        "export function windowLabel() { return window.__lumenwick_shell.metadata.windowLabel; "
        "}\n"}},
  };
  return files;
}

Served serve_fixture(std::string_view url) {
  std::string path(url.substr(0, url.find_first_of("?#")));
  const std::string origin(kOrigin);
  path = path.starts_with(origin) ? path.substr(origin.size()) : "";
  if (path.empty() || path == "/") path = "/index.html";
  const auto it = fixture_files().find(path);
  if (it == fixture_files().end()) {
    const std::string body = "asset not found: " + path;
    return {.status = 500, .mime = "text/plain", .bytes = {body.begin(), body.end()}};
  }
  const std::string& text = it->second.second;
  return {.status = 200, .mime = it->second.first, .bytes = {text.begin(), text.end()}};
}

// What a page's call of invoke(cmd, args) gives: {"ok": value} or {"err": rejection}.
std::string invoke_from(WebKitWebView* view, const std::string& cmd, const json& args) {
  return in_page(view, "try { return {ok: await window.__lumenwick_shell.invoke(" +
                           json(cmd).dump() + ", " + args.dump() +
                           ")}; } catch (e) { return {err: e}; }");
}

// The web processes this program runs: the shell's web context starts them as its children.
int web_processes() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel keeps the first 15 bytes of a program's name.
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "WebKitWebProces")
      ++count;
  }
  return count;
}

struct Seen {
  std::string command;
  Caller caller;
};

class ShellOnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<testing::PrivateDisplay>();
    if (display_->name().empty()) return;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return;
    data_ = std::make_unique<testing::TempDir>();
    start_shell();
  }

  // A shell on the suite's data folder with its popover.
  static void start_shell() {
    ShellOptions options;
    options.data_dir = data_->path();
    options.version = "0.1.9";
    options.serve = &serve_fixture;
    // The refusals the fixture table gives: remote pages, and "plugin:window|close" in main.
    options.admit = [](std::string_view command,
                       const Caller& caller) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(seen_mutex_);
        seen_.push_back({std::string(command), caller});
      }
      const bool refused =
          !caller.local || (caller.window_label == "main" && command == "plugin:window|close");
      if (refused)
        return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
      return {};
    };
    options.dispatch = [](std::string_view command, json args, const Caller&, Reply reply) {
      if (command == "get_distribution") return reply(json("direct"));
      if (command == "echo_later") {
        // Answered from another thread, as a command of the driver does.
        std::thread([args = std::move(args), reply = std::move(reply)]() mutable {
          reply(json{{"echo", args}});
        }).detach();
        return;
      }
      if (command == "fail") return reply(std::unexpected(std::string("Driver not initialized")));
      reply(std::unexpected("Command " + std::string(command) + " not found"));
    };
    options.opener = opener_;
    options.updater.check = []() -> std::expected<std::optional<PendingUpdate>, std::string> {
      return PendingUpdate{.current_version = "0.1.9",
                           .version = "0.2.0",
                           .date = "2025-01-02T03:04:05Z",
                           .body = std::nullopt,
                           .raw_json = nlohmann::ordered_json::parse(
                               R"({"version":"0.2.0","pub_date":"2025-01-02T03:04:05Z",)"
                               R"("notes":null,"platforms":{}})")};
    };
    options.updater.download = [](const PendingUpdate& update,
                                  std::function<void(nlohmann::ordered_json)> progress)
        -> std::expected<DownloadedPackage, std::string> {
      progress({{"event", "Started"}, {"data", {{"contentLength", 3}}}});
      for (int i = 0; i < 3; ++i) progress({{"event", "Progress"}, {"data", {{"chunkLength", 1}}}});
      progress({{"event", "Finished"}});
      if (update.version != "0.2.0") return std::unexpected(std::string("wrong update"));
      return DownloadedPackage{.bytes = {1, 2, 3}};
    };
    options.updater.install =
        [](const PendingUpdate& update,
           const DownloadedPackage& package) -> std::expected<void, std::string> {
      std::lock_guard lock(seen_mutex_);
      installed_ = update.version + " from " + std::to_string(package.bytes.size()) + " bytes";
      return {};
    };
    auto shell = Shell::create(std::move(options));
    if (!shell) return;
    shell_ = *shell;
    if (!shell_->open(popover_window_layout())) shell_.reset();
  }

  static void TearDownTestSuite() {
    shell_.reset();
    data_.reset();
    display_.reset();
  }

  // Every case starts from the same state, whatever ran before it in this program: no window
  // but the popover, the popover hidden without a handler, the theme the desktop's own, and the
  // popover's page freshly loaded (so that no listener of an earlier case is left).
  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "no Xvfb, no GTK display or no shell here";
    for (const std::string& label : shell_->web_view_labels()) {
      if (label == "main") continue;
      ASSERT_TRUE(shell_->on_event(label, nullptr));
      ASSERT_TRUE(shell_->close(label));
      ASSERT_TRUE(spin_until([&] { return !shell_->exists(label); }));
    }
    ASSERT_TRUE(shell_->on_event("main", nullptr));
    ASSERT_TRUE(shell_->hide("main"));
    ASSERT_TRUE(shell_->set_theme("main", std::nullopt));
    // The first page of a new shell may still be loading.
    ASSERT_TRUE(page_ready("main"));
    ASSERT_TRUE(load_page("main", "lumenwick://localhost/index.html"));
    settle_display();
  }

  // Opens the reports window when it is not there, and waits for its page.
  static bool open_reports() {
    if (!shell_->exists("reports") && !shell_->open(reports_window_layout())) return false;
    return page_ready("reports");
  }

  // Loads `uri` in the window's view and waits until that document, not the one before, is
  // ready.
  static bool load_page(std::string_view label, const std::string& uri) {
    WebKitWebView* web_view = view(label);
    bool finished = false;
    const gulong id = g_signal_connect(
        web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
          if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
        }),
        &finished);
    webkit_web_view_load_uri(web_view, uri.c_str());
    const bool loaded = spin_until([&] { return finished; });
    g_signal_handler_disconnect(web_view, id);
    return loaded && page_ready(label);
  }

  static bool page_ready(std::string_view label) {
    return spin_until([&] {
             WebKitWebView* view = shell_->web_view(label);
             return view && !webkit_web_view_is_loading(view);
           }) &&
           spin_until([&] {
             return in_page(shell_->web_view(label), "return window.moduleRan === true;") == "true";
           });
  }

  static WebKitWebView* view(std::string_view label) { return shell_->web_view(label); }

  static std::vector<Seen> seen() {
    std::lock_guard lock(seen_mutex_);
    return seen_;
  }

  static inline std::unique_ptr<testing::PrivateDisplay> display_;
  static inline std::unique_ptr<testing::TempDir> data_;
  static inline std::shared_ptr<Shell> shell_;
  static inline std::mutex seen_mutex_;
  static inline std::vector<Seen> seen_;
  static inline std::string installed_;
  static inline std::shared_ptr<lumenwick::testing::RecordingOpener> opener_ =
      std::make_shared<lumenwick::testing::RecordingOpener>();
};

// A click of `button` with `modifiers` held at the middle of the element `id` of the page, as
// the display delivers one to the view: a press and a release, each later than the one before
// by more than a double click takes.
void click(WebKitWebView* view, const std::string& id, guint button, guint modifiers) {
  const json box = json::parse(in_page(
      view, "const r = document.getElementById(" + json(id).dump() +
                ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"));
  // The view has a window of its own, at its own origin.
  const int x = box[0].get<int>();
  const int y = box[1].get<int>();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  static guint32 time = 10000;
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = time += 1000;
    event->button.x = x;
    event->button.y = y;
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
    event->button.x_root = root_x;
    event->button.y_root = root_y;
    event->button.button = button;
    event->button.state = modifiers;
    if (type == GDK_BUTTON_RELEASE) event->button.state |= GDK_BUTTON1_MASK << (button - 1);
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

TEST_F(ShellOnDisplay, PageAndItsModulesLoadFromOurScheme) {
  EXPECT_EQ(in_page(view("main"), "return document.getElementById('app').textContent;"),
            "\"module ran in main\"");
  EXPECT_EQ(in_page(view("main"), "return location.href;"), "\"lumenwick://localhost/index.html\"");
  // Compared as values: the answer's members reach the test in no fixed order.
  EXPECT_EQ(json::parse(in_page(view("main"), "return window.__lumenwick_shell.metadata;")),
            (json{{"windowLabel", "main"}, {"webviewLabel", "main"}}));
  EXPECT_EQ(shell_->is_visible("main"), false) << "the popover starts hidden";
}

TEST_F(ShellOnDisplay, LocalStorageIsSharedWithASecondView) {
  ASSERT_EQ(in_page(view("main"), "localStorage.setItem('lw-appearance', 'dark'); return 1;"), "1");
  ASSERT_TRUE(open_reports());
  EXPECT_EQ(in_page(view("reports"), "return localStorage.getItem('lw-appearance');"), "\"dark\"");
}

TEST_F(ShellOnDisplay, LocalStorageSurvivesARestartOfTheShell) {
  ASSERT_EQ(in_page(view("main"), "localStorage.setItem('lw-appearance', 'light'); return 1;"),
            "1");
  shell_.reset();
  // The store is a file of our origin below the data folder, not the web process's memory.
  const auto stored = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_->path(), error))
      if (entry.path().filename().string().starts_with("lumenwick_localhost")) return true;
    return false;
  };
  ASSERT_TRUE(spin_until(stored));
  start_shell();
  ASSERT_TRUE(shell_);
  ASSERT_TRUE(page_ready("main"));
  EXPECT_EQ(in_page(view("main"), "return localStorage.getItem('lw-appearance');"), "\"light\"");
}

TEST_F(ShellOnDisplay, InvokeAnswersOrRejectsWithThePlainText) {
  struct Case {
    std::string command;
    json args;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"get_distribution", json::object(), R"({"ok":"direct"})"},
      {"no_such", json::object(), R"({"err":"Command no_such not found"})"},
      {"fail", json::object(), R"({"err":"Driver not initialized"})"},
      {"echo_later", {{"days", 7}}, R"({"ok":{"echo":{"days":7}}})"},
      {"plugin:window|close",
       {{"label", "main"}},
       R"({"err":"Command plugin:window|close not allowed by ACL"})"},
      {"plugin:app|version", json::object(), R"({"ok":"0.1.9"})"},
      {"plugin:window|title", json::object(), R"({"err":"Command plugin:window|title not found"})"},
      {"plugin:window|set_size",
       {{"label", "main"}},
       R"({"err":"invalid args `value` for command `set_size`: expected a Logical or Physical size"})"},
      {"plugin:event|listen",
       {{"event", "x"}},
       R"({"err":"invalid args `handler` for command `listen`: missing required key"})"},
      {"plugin:updater|install",
       {{"updateRid", 99}, {"bytesRid", 98}},
       R"({"err":"resource not found"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke_from(view("main"), c.command, c.args), c.outcome) << c.command;
  }
}

TEST_F(ShellOnDisplay, CallerIsTheViewNotTheMessage) {
  ASSERT_TRUE(open_reports());
  // A page cannot name another window for itself: the message's own fields are not read. The
  // handler exists only in the bridge's own script world, so the message is posted from there.
  ASSERT_EQ(json::parse(in_page(view("reports"),
                                "return await window.webkit.messageHandlers.lumenwick.postMessage("
                                "{cmd: 'get_distribution', args: {}, windowLabel: 'main', origin: "
                                "'lumenwick://localhost'}).then(JSON.parse);",
                                kBridgeWorld)),
            json::parse(R"({"ok":true,"value":"direct"})"));
  // The page's own world has no handler to post to.
  EXPECT_EQ(in_page(view("reports"),
                    "return typeof (window.webkit && window.webkit.messageHandlers && "
                    "window.webkit.messageHandlers.lumenwick);"),
            R"("undefined")");
  const auto calls = seen();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().caller.window_label, "reports");
  EXPECT_TRUE(calls.back().caller.local);
  EXPECT_EQ(calls.back().caller.url, "lumenwick://localhost/reports.html");
}

TEST_F(ShellOnDisplay, ClosingTheReportsWindowFreesItsPage) {
  const int popover_alone = web_processes();
  ASSERT_TRUE(open_reports());
  bool freed = false;
  GObject* reports_view = G_OBJECT(view("reports"));
  const GWeakNotify mark = [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; };
  g_object_weak_ref(reports_view, mark, &freed);
  ASSERT_TRUE(shell_->close("reports"));
  ASSERT_TRUE(spin_until([&] { return !shell_->exists("reports"); }));
  const bool view_freed = spin_until([&] { return freed; });
  if (!view_freed) g_object_weak_unref(reports_view, mark, &freed);
  EXPECT_TRUE(view_freed) << "the reports window's view outlived its window";
  // The page's web process ends with it, all its memory given back; the popover's goes on.
  EXPECT_TRUE(spin_until([&] { return web_processes() == popover_alone; }))
      << web_processes() << " web processes, " << popover_alone << " before the reports window";
  EXPECT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
}

TEST_F(ShellOnDisplay, PageOfAnotherOriginGetsNoBridge) {
  ASSERT_TRUE(open_reports());
  webkit_web_view_load_html(view("reports"), "<html><body>elsewhere</body></html>",
                            "https://elsewhere.invalid/");
  ASSERT_TRUE(spin_until([&] {
    return !webkit_web_view_is_loading(view("reports")) &&
           std::string_view(webkit_web_view_get_uri(view("reports"))) ==
               "https://elsewhere.invalid/";
  }));
  const std::size_t before = seen().size();
  // The bridge is not there, and nothing the page sends reaches the shell.
  EXPECT_EQ(in_page(view("reports"), "return typeof window.__lumenwick_shell;"), R"("undefined")");
  EXPECT_EQ(in_page(view("reports"),
                    "return document.dispatchEvent(new CustomEvent('lumenwick:bridge-request', "
                    "{detail: JSON.stringify({call: 1, cmd: 'get_status', args: {}}), "
                    "cancelable: true}));"),
            "true");
  EXPECT_EQ(seen().size(), before);
  // Back to our own page for the other cases.
  ASSERT_TRUE(shell_->close("reports"));
  ASSERT_TRUE(spin_until([&] { return !shell_->exists("reports"); }));
}

TEST_F(ShellOnDisplay, EmittedEventReachesListenersInBothViews) {
  ASSERT_TRUE(open_reports());
  const std::string listen =
      "window.heard = [];"
      "const handler = window.__lumenwick_shell.transformCallback((e) => window.heard.push(e));"
      "return await window.__lumenwick_shell.invoke('plugin:event|listen', "
      "{event: 'lw:appearance-changed', target: {kind: 'Any'}, handler});";
  const std::string main_id = in_page(view("main"), listen);
  const std::string reports_id = in_page(view("reports"), listen);
  ASSERT_NE(main_id, reports_id);

  GtkShellPort port(shell_, shell_->executor(), data_->path(), nullptr);
  // From a thread of its own, as the driver emits.
  std::thread([&] { ASSERT_TRUE(port.emit("lw:appearance-changed", "dark")); }).join();
  const auto heard = [](std::string_view label) {
    return json::parse(in_page(view(label), "return window.heard;"));
  };
  ASSERT_TRUE(spin_until([&] { return !heard("main").empty() && !heard("reports").empty(); }));
  const auto envelope = [](const std::string& id) {
    return json::parse(R"([{"event":"lw:appearance-changed","id":)" + id +
                       R"(,"payload":"dark"}])");
  };
  EXPECT_EQ(heard("main"), envelope(main_id));
  EXPECT_EQ(heard("reports"), envelope(reports_id));

  // After unlisten, only the other page hears the next one.
  ASSERT_EQ(in_page(view("reports"),
                    "return await window.__lumenwick_shell.invoke('plugin:event|unlisten', "
                    "{event: 'lw:appearance-changed', eventId: " +
                        reports_id + "});"),
            "null");
  nlohmann::ordered_json payload = {{"state", "idle"}, {"streak", 0}};
  shell_->emit("lw:appearance-changed", payload);
  ASSERT_TRUE(
      spin_until([&] { return in_page(view("main"), "return window.heard.length;") == "2"; }));
  EXPECT_EQ(in_page(view("main"), "return Object.keys(window.heard[1].payload);"),
            R"(["state","streak"])");
  EXPECT_EQ(in_page(view("reports"), "return window.heard.length;"), "1");
}

// A hidden popover is not woken by every second of a countdown: a status that would leave it on
// the same screen waits, the latest one only, until the window is shown, and reaches the page
// before the page learns that it is shown; a status for another screen reaches it at once.
TEST_F(ShellOnDisplay, StatusesThatOnlyMoveTheNumbersWaitForAHiddenWindowToBeShown) {
  ASSERT_TRUE(open_reports());
  const std::string listen =
      "window.heard = [];"
      "const handler = window.__lumenwick_shell.transformCallback((e) => window.heard.push("
      "[e.payload.n, document.visibilityState]));"
      "return await window.__lumenwick_shell.invoke('plugin:event|listen', "
      "{event: 'status-changed', target: {kind: 'Any'}, handler});";
  ASSERT_FALSE(in_page(view("main"), listen).starts_with("error"));
  ASSERT_FALSE(in_page(view("reports"), listen).starts_with("error"));
  ASSERT_FALSE(*shell_->is_visible("main"));

  GtkShellPort port(shell_, shell_->executor(), data_->path(), nullptr);
  const auto status = [&](int n, const char* state, bool paused = false) {
    nlohmann::ordered_json s = {{"state", state}, {"grace_paused", paused}, {"n", n}};
    std::thread([&] { ASSERT_TRUE(port.emit("status-changed", s)); }).join();
  };
  // What each page has heard: the payloads' numbers and the page's visibility at each. The shown
  // reports window hears everything; once it has heard `n`, the popover has been given all it
  // was going to be given before it.
  const auto heard = [](std::string_view label) {
    return json::parse(in_page(view(label), "return window.heard;"));
  };
  const auto popover_is = [](const char* state) {
    return spin_until([&] {
      return in_page(view("main"), "return document.visibilityState;") == json(state).dump();
    });
  };
  const auto popover_after = [&](int n) {
    EXPECT_TRUE(spin_until([&] {
      const json r = heard("reports");
      return !r.empty() && r.back()[0] == n;
    })) << "the reports page did not hear "
        << n;
    return heard("main");
  };

  status(1, "idle");  // the first one of all is given
  status(2, "idle");
  status(3, "idle");
  EXPECT_EQ(popover_after(3), json::parse(R"([[1,"hidden"]])"));
  status(4, "grace");  // another screen: at once, and the held one is never given
  status(5, "grace");
  status(6, "grace");
  EXPECT_EQ(popover_after(6), json::parse(R"([[1,"hidden"],[4,"hidden"]])"));

  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(spin_until([&] { return heard("main").size() == 3; }));
  EXPECT_EQ(heard("main").back(), json::parse(R"([6,"hidden"])"))
      << "the latest status reaches the page before it is shown";
  ASSERT_TRUE(popover_is("visible"));
  status(7, "grace");  // shown: every status
  EXPECT_EQ(popover_after(7).back(), json::parse(R"([7,"visible"])"));

  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_TRUE(popover_is("hidden"));
  status(8, "grace");
  status(9, "grace", true);  // the countdown paused: the main screen, at once
  EXPECT_EQ(popover_after(9).size(), 5u);
  EXPECT_EQ(heard("main").back(), json::parse(R"([9,"hidden"])"));

  // A status emitted past the port is newer than the one held: the held one is not given later.
  status(10, "grace", true);
  EXPECT_EQ(popover_after(10).size(), 5u);
  shell_->emit("status-changed", nlohmann::ordered_json{{"state", "grace"}, {"n", 11}});
  EXPECT_EQ(popover_after(11).back(), json::parse(R"([11,"hidden"])"));
  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(popover_is("visible"));
  status(12, "grace", true);
  EXPECT_EQ(popover_after(12), json::parse(R"([[1,"hidden"],[4,"hidden"],[6,"hidden"],)"
                                           R"([7,"visible"],[9,"hidden"],[11,"hidden"],)"
                                           R"([12,"visible"]])"));
  ASSERT_TRUE(shell_->hide("main"));
}

TEST_F(ShellOnDisplay, UpdateIsCheckedDownloadedWithProgressAndInstalled) {
  const json update =
      json::parse(invoke_from(view("main"), "plugin:updater|check", json::object()));
  ASSERT_TRUE(update.contains("ok")) << update;
  const json& record = update["ok"];
  EXPECT_EQ(record["currentVersion"], "0.1.9");
  EXPECT_EQ(record["version"], "0.2.0");
  EXPECT_EQ(record["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(record["body"], nullptr);
  EXPECT_EQ(record["rawJson"],
            json::parse(R"({"version":"0.2.0","pub_date":"2025-01-02T03:04:05Z",)"
                        R"("notes":null,"platforms":{}})"));
  const std::string update_rid = record["rid"].dump();
  // The record's members and the release manifest's reach the page in their order.
  EXPECT_EQ(in_page(view("main"),
                    "const u = await window.__lumenwick_shell.invoke('plugin:updater|check', {});"
                    "return [Object.keys(u), Object.keys(u.rawJson)];"),
            R"([["rid","currentVersion","version","date","body","rawJson"],)"
            R"(["version","pub_date","notes","platforms"]])");

  const std::string bytes = in_page(
      view("main"),
      "window.progress = [];"
      "const onEvent = window.__lumenwick_shell.transformCallback((m) => window.progress.push(m));"
      "return await window.__lumenwick_shell.invoke('plugin:updater|download', "
      "{onEvent, rid: " +
          update_rid + "});");
  ASSERT_NE(bytes, update_rid);
  ASSERT_TRUE(
      spin_until([&] { return in_page(view("main"), "return window.progress.length;") == "5"; }));
  const json progress = json::parse(in_page(view("main"), "return window.progress;"));
  for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i]["index"], i);
  EXPECT_EQ(progress[0]["message"],
            json::parse(R"({"event":"Started","data":{"contentLength":3}})"));
  EXPECT_EQ(progress[4]["message"], json::parse(R"({"event":"Finished"})"));
  EXPECT_EQ(in_page(view("main"),
                    "return window.progress.map((m) => [Object.keys(m), Object.keys(m.message)]);"),
            R"([[["index","message"],["event","data"]],[["index","message"],["event","data"]],)"
            R"([["index","message"],["event","data"]],[["index","message"],["event","data"]],)"
            R"([["index","message"],["event"]]])");

  const json install = {{"updateRid", record["rid"]}, {"bytesRid", json::parse(bytes)}};
  EXPECT_EQ(invoke_from(view("main"), "plugin:updater|install", install), R"({"ok":null})");
  {
    std::lock_guard lock(seen_mutex_);
    EXPECT_EQ(installed_, "0.2.0 from 3 bytes");
  }
  // A closed resource is gone.
  EXPECT_EQ(invoke_from(view("main"), "plugin:resources|close", {{"rid", json::parse(bytes)}}),
            R"({"ok":null})");
  EXPECT_EQ(invoke_from(view("main"), "plugin:updater|install", install),
            R"({"err":"resource not found"})");
}

TEST_F(ShellOnDisplay, ReportsWindowHasItsTitleAndSize) {
  ASSERT_TRUE(open_reports());
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view("reports")));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "Lumenwick Reports");
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
    return width == 1100 && height == 720;
  })) << width
      << "x" << height;
  EXPECT_FALSE(shell_->open(reports_window_layout())) << "one window per label";
}

TEST_F(ShellOnDisplay, EveryWindowShowsTheManifestsDefaultIcon) {
  ASSERT_TRUE(open_reports());
  const manifest::Icon icon = manifest::default_window_icon();
  for (const char* label : {"main", "reports"}) {
    SCOPED_TRACE(label);
    GdkPixbuf* shown =
        gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view(label)))));
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(shown), static_cast<int>(icon.width));
    ASSERT_EQ(gdk_pixbuf_get_height(shown), static_cast<int>(icon.height));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(shown), 4);
    const int stride = gdk_pixbuf_get_rowstride(shown);
    const guchar* pixels = gdk_pixbuf_read_pixels(shown);
    const std::size_t row = icon.width * 4u;
    for (std::uint32_t y = 0; y < icon.height; ++y) {
      EXPECT_TRUE(
          std::equal(pixels + y * stride, pixels + y * stride + row, icon.rgba.begin() + y * row))
          << "row " << y;
    }
  }
}

TEST_F(ShellOnDisplay, PopoverSetSizeGrowsAndShrinksAndKeepsItsMinimum) {
  ASSERT_TRUE(shell_->show("main"));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view("main")));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(toplevel)));
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(toplevel)));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(toplevel)));
  const auto size_becomes = [&](int w, int h) {
    int width = 0, height = 0;
    const bool ok = spin_until([&] {
      gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
      return width == w && height == h;
    });
    if (!ok) ADD_FAILURE() << "size " << width << "x" << height << ", wanted " << w << "x" << h;
    return ok;
  };
  struct Case {
    json value;
    int width, height;
  };
  const std::vector<Case> cases = {
      {{{"Logical", {{"width", 320}, {"height", 640}}}}, 320, 640},
      {{{"Logical", {{"width", 320}, {"height", 260}}}}, 320, 260},
      {{{"Logical", {{"width", 100}, {"height", 100}}}}, 320, 200},
      {{{"Physical", {{"width", 680}, {"height", 520}}}}, 680, 520},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(invoke_from(view("main"), "plugin:window|set_size",
                          {{"label", "main"}, {"value", c.value}}),
              R"({"ok":null})");
    EXPECT_TRUE(size_becomes(c.width, c.height)) << c.value.dump();
  }
  ASSERT_TRUE(shell_->set_size("main", {.width = 320, .height = 480}));
  EXPECT_TRUE(size_becomes(320, 480));
}

// The popover's page draws and ticks less while its window is hidden, by the document's own
// visibility: WebKit has to give the page its window's state, at the start and at every change.
TEST_F(ShellOnDisplay, ThePagesVisibilityFollowsItsWindow) {
  const auto page_is = [&](const std::string& state) {
    const std::string want = json(state).dump();
    std::string seen;
    const bool ok = spin_until([&] {
      seen = in_page(view("main"), "return document.visibilityState;");
      return seen == want;
    });
    if (!ok) ADD_FAILURE() << "the page is " << seen << ", not " << want;
    return ok;
  };
  ASSERT_TRUE(page_is("hidden"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(shell_->show("main"));
    EXPECT_TRUE(page_is("visible")) << "round " << round;
    ASSERT_TRUE(shell_->hide("main"));
    EXPECT_TRUE(page_is("hidden")) << "round " << round;
  }
}

TEST_F(ShellOnDisplay, PopoverScreenshotIsSaved) {
  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view("main"))); }));
  const auto width =
      save_snapshot(view("main"), std::filesystem::current_path() / "shell_gtk_popover.png");
  ASSERT_TRUE(width.has_value());
  EXPECT_GT(*width, 0);
}

TEST_F(ShellOnDisplay, ThemeSetsTheDarkPreferenceAndNoThemeGivesTheDesktopsBack) {
  GtkSettings* settings = gtk_settings_get_default();
  const auto prefers_dark = [&] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  };
  struct Case {
    std::optional<commands::Theme> theme;
    bool dark_on_a_light_desktop;
    bool dark_on_a_dark_desktop;
  };
  const std::vector<Case> cases = {
      {commands::Theme::Dark, true, true},
      {std::nullopt, false, true},
      {commands::Theme::Light, false, false},
      {std::nullopt, false, true},
  };
  for (const bool desktop_dark : {false, true}) {
    SCOPED_TRACE(desktop_dark ? "dark desktop" : "light desktop");
    // The shell finds the desktop's preference when it is made.
    g_object_set(settings, "gtk-application-prefer-dark-theme", desktop_dark, nullptr);
    shell_.reset();
    start_shell();
    ASSERT_TRUE(shell_);
    for (const auto& c : cases) {
      ASSERT_TRUE(shell_->set_theme("main", c.theme));
      EXPECT_EQ(prefers_dark(), desktop_dark ? c.dark_on_a_dark_desktop : c.dark_on_a_light_desktop)
          << (c.theme ? (*c.theme == commands::Theme::Dark ? "dark" : "light") : "none");
    }
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  shell_.reset();
  start_shell();
  ASSERT_TRUE(shell_);
}

TEST_F(ShellOnDisplay, LinkClicksThatLeaveThePageOpenInTheBrowser) {
  WindowLayout layout = popover_window_layout();
  layout.label = "links";
  layout.page = "links.html";
  layout.visible = true;
  layout.size = {.width = 400, .height = 400};
  ASSERT_TRUE(shell_->open(layout));
  WebKitWebView* links = view("links");
  ASSERT_TRUE(spin_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(links)) && !webkit_web_view_is_loading(links) &&
           in_page(links, "return document.readyState;") == R"("complete")";
  }));
  settle_display();
  int created = 0;
  g_signal_connect(links, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer data) {
                     ++*static_cast<int*>(data);
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   &created);
  // Every decision the view asks for, counted as it is asked, before the shell's handler runs.
  struct Decisions {
    WebKitWebView* view;
    int count = 0;
  } decisions{links};
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* d = static_cast<Decisions*>(data);
        if (g_value_get_object(&values[0]) == d->view) ++d->count;
        return TRUE;
      },
      &decisions, nullptr);

  struct Case {
    std::string link;
    guint button;
    guint modifiers;
    std::string opened;  // empty: nothing is opened
  };
  const std::vector<Case> cases = {
      {"blank-https", 1, 0, "https://example.invalid/blank"},
      {"plain-https", 1, GDK_CONTROL_MASK, "https://example.invalid/plain"},
      {"plain-mailto", 1, GDK_SHIFT_MASK, "mailto:someone@example.invalid"},
      {"blank-tel", 1, 0, "tel:+15550100"},
      {"blank-http", 1, GDK_CONTROL_MASK, "http://example.invalid/http"},
      // Alt stands for Option; Meta, and Super (Mod4 on the display), for Command.
      {"blank-https", 1, GDK_MOD1_MASK, ""},
      {"blank-https", 1, GDK_META_MASK, ""},
      {"blank-https", 1, GDK_SUPER_MASK, ""},
      {"blank-https", 1, GDK_MOD4_MASK, ""},
      {"blank-https", 2, 0, ""},
      {"blank-ours", 1, 0, ""},
      {"blank-ftp", 1, 0, ""},
      // A plain click on a link that would take the page itself away.
      {"plain-https", 1, 0, "https://example.invalid/plain"},
  };
  std::vector<std::string> expected = opener_->opened();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " button " + std::to_string(c.button) + " modifiers " +
                 std::to_string(c.modifiers));
    const int asked = decisions.count;
    click(links, c.link, c.button, c.modifiers);
    ASSERT_TRUE(spin_until([&] { return decisions.count > asked; }));
    if (!c.opened.empty()) expected.push_back(c.opened);
    EXPECT_EQ(opener_->opened(), expected);
    expected = opener_->opened();
  }
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(created, 0) << "no second web view is asked for";
  EXPECT_STREQ(webkit_web_view_get_uri(links), "lumenwick://localhost/links.html");
  ASSERT_TRUE(shell_->close("links"));
  ASSERT_TRUE(spin_until([&] { return !shell_->exists("links"); }));
}

TEST_F(ShellOnDisplay, FocusReachesTheHandlerAsTheWindowKeepsIt) {
  // No window manager runs here, so the focus follows the pointer: a window that maps under
  // the pointer and then takes the focus passes through in, out and in again.
  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_TRUE(shell_->move("main", {.x = 100, .y = 100}));
  put_pointer_at(150, 150);
  std::vector<std::string> heard;
  ASSERT_TRUE(shell_->on_event("main", [&](commands::WindowEvent e) {
    if (e == commands::WindowEvent::FocusGained) heard.emplace_back("gained");
    if (e == commands::WindowEvent::FocusLost) heard.emplace_back("lost");
    return false;
  }));
  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(shell_->focus("main"));
  EXPECT_TRUE(spin_until([&] { return !heard.empty(); }));
  settle_display();
  EXPECT_EQ(heard, std::vector<std::string>{"gained"});

  ASSERT_TRUE(shell_->hide("main"));
  EXPECT_TRUE(spin_until([&] { return heard.size() >= 2; }));
  settle_display();
  EXPECT_EQ(heard, (std::vector<std::string>{"gained", "lost"}));
  ASSERT_TRUE(shell_->on_event("main", nullptr));
}

TEST_F(ShellOnDisplay, FocusGivenAndTakenBackBeforeTheLookIsHeardAsLost) {
  // The pointer stands away from the window, so the display gives it no focus of its own.
  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_TRUE(shell_->move("main", {.x = 100, .y = 100}));
  put_pointer_at(1200, 760);
  ASSERT_TRUE(shell_->show("main"));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view("main")));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(toplevel); }));
  settle_display();
  ASSERT_FALSE(gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)));
  std::vector<std::string> heard;
  ASSERT_TRUE(shell_->on_event("main", [&](commands::WindowEvent e) {
    if (e == commands::WindowEvent::FocusGained) heard.emplace_back("gained");
    if (e == commands::WindowEvent::FocusLost) heard.emplace_back("lost");
    return false;
  }));
  // The focus comes and goes within one batch of the display's events: both reach the window
  // before the loop runs again.
  for (const bool in : {true, false}) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in ? TRUE : FALSE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(spin_until([&] { return !heard.empty(); }));
  settle_display();
  EXPECT_EQ(heard, std::vector<std::string>{"lost"});
  ASSERT_TRUE(shell_->on_event("main", nullptr));
  ASSERT_TRUE(shell_->hide("main"));
  settle_display();
}

TEST_F(ShellOnDisplay, WindowOperationsByLabel) {
  EXPECT_EQ(shell_->show("nowhere"), std::unexpected(std::string("window nowhere not found")));
  ASSERT_TRUE(shell_->hide("main"));
  EXPECT_EQ(shell_->is_visible("main"), false);
  ASSERT_TRUE(shell_->show("main"));
  EXPECT_EQ(shell_->is_visible("main"), true);
  ASSERT_TRUE(shell_->move("main", {.x = 300, .y = 40}));
  EXPECT_TRUE(spin_until([&] {
    return shell_->outer_position("main") == commands::Point{300, 40};
  }));
  EXPECT_EQ(shell_->scale_factor("main"), 1.0);
  const auto monitors = shell_->monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().frame, (commands::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(monitors->front().work_area, (commands::Rect{0, 0, 1280, 800}));
  const auto current = shell_->current_monitor("main");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(*current, monitors->front());
  const auto labels = shell_->web_view_labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "main"), labels.end());

  // A close the window's handler refuses leaves it there (the popover only hides).
  bool asked = false;
  ASSERT_TRUE(shell_->on_event("main", [&](commands::WindowEvent e) {
    if (e != commands::WindowEvent::CloseRequested) return false;
    asked = true;
    (void)shell_->hide("main");
    return true;
  }));
  ASSERT_TRUE(shell_->close("main"));
  EXPECT_TRUE(spin_until([&] { return asked; }));
  EXPECT_TRUE(shell_->exists("main"));
  EXPECT_EQ(shell_->is_visible("main"), false);
  ASSERT_TRUE(shell_->on_event("main", nullptr));
  ASSERT_TRUE(shell_->show("main"));

  // A close nobody refuses destroys the window, and its label is free again.
  ASSERT_TRUE(open_reports());
  bool destroyed = false;
  ASSERT_TRUE(shell_->on_event("reports", [&](commands::WindowEvent e) {
    destroyed = destroyed || e == commands::WindowEvent::Destroyed;
    return false;
  }));
  // Not awaited: the page goes away with its window.
  webkit_web_view_evaluate_javascript(
      view("reports"),
      "window.__lumenwick_shell.invoke('plugin:window|close', {label: 'reports'});", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spin_until([&] { return !shell_->exists("reports"); }));
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(open_reports());
}

// What a frame inside one of our pages tries: an application command and two shell commands, by
// the message handler straight, by a bridge of its own, and by the top page's bridge. It reports
// every outcome to the page that holds it. A call that hangs counts as unanswered.
std::string frame_script(const std::string& frame) {
  return "(async () => {"
         "  const calls = [['get_status', {}], ['plugin:window|hide', {label: 'main'}],"
         "                 ['plugin:window|hide', {}]];"
         "  const ways = {"
         "    handler: (cmd, args) => window.webkit.messageHandlers.lumenwick.postMessage("
         "        {cmd, args}),"
         "    bridge: (cmd, args) => window.__lumenwick_shell.invoke(cmd, args),"
         "    top: (cmd, args) => window.top.__lumenwick_shell.invoke(cmd, args),"
         "  };"
         "  const results = [];"
         "  for (const [cmd, args] of calls) {"
         "    for (const [way, call] of Object.entries(ways)) {"
         "      let outcome;"
         "      try {"
         "        const hang = new Promise((_, fail) => setTimeout(() => fail('no answer'), "
         "10000));"
         "        const answer = await Promise.race([Promise.resolve().then(() => call(cmd, args)),"
         "                                           hang]);"
         "        outcome = {answered: answer === undefined ? null : answer};"
         "      } catch (e) {"
         "        outcome = {refused: String(e)};"
         "      }"
         "      results.push({cmd, way, ...outcome});"
         "    }"
         "  }"
         "  parent.postMessage({frame: " +
         json(frame).dump() +
         ", results}, '*');"
         "})();";
}

TEST_F(ShellOnDisplay, FramesInsideOurPageNeverReachTheNativeSide) {
  // A page of another origin, served on loopback as any local web server would.
  lumenwick::testing::FakeService elsewhere;
  lumenwick::testing::Reply page = lumenwick::testing::Reply::text(
      200,
      "<!doctype html><html><body><script>" + frame_script("loopback") + "</script></body></html>");
  page.content_type = "text/html";
  elsewhere.on("GET", "/frame.html", page);
  elsewhere.set_fallback(lumenwick::testing::Reply::empty(404));
  // Whatever the outcome, the popover gets its own page back for the other cases.
  struct Restore {
    ~Restore() {
      (void)shell_->hide("main");
      EXPECT_TRUE(load_page("main", "lumenwick://localhost/index.html"));
    }
  } restore;

  // The popover shows one of our pages, with the frames inside it.
  ASSERT_TRUE(shell_->show("main"));
  webkit_web_view_load_uri(view("main"), "lumenwick://localhost/frames.html");
  ASSERT_TRUE(spin_until([&] {
    return !webkit_web_view_is_loading(view("main")) &&
           in_page(view("main"), "return typeof window.reports;") == R"("object")";
  }));
  const std::size_t before = seen().size();
  const json frames = {
      {"loopback", elsewhere.base_url() + "/frame.html"},
      {"data", "data:text/html;charset=utf-8,"},
      {"sandboxed", ""},
  };
  ASSERT_EQ(in_page(view("main"),
                    "const frames = " + frames.dump() +
                        ";"
                        "const script = (name) => '<script>' + " +
                        "({loopback: " + json(frame_script("loopback")).dump() +
                        ", data: " + json(frame_script("data")).dump() +
                        ", sandboxed: " + json(frame_script("sandboxed")).dump() +
                        "})[name] + '</' + 'script>';"
                        "for (const [name, src] of Object.entries(frames)) {"
                        "  const frame = document.createElement('iframe');"
                        "  if (name === 'data') frame.src = src + encodeURIComponent(script(name));"
                        "  else if (name === 'sandboxed') {"
                        "    frame.setAttribute('sandbox', 'allow-scripts');"
                        "    frame.srcdoc = script(name);"
                        "  } else frame.src = src;"
                        "  document.body.append(frame);"
                        "}"
                        "return 1;"),
            "1");
  ASSERT_TRUE(spin_until([&] {
    return in_page(view("main"), "return Object.keys(window.reports).length;") == "3";
  })) << in_page(view("main"), "return window.reports;");

  const json reports = json::parse(in_page(view("main"), "return window.reports;"));
  for (const char* frame : {"loopback", "data", "sandboxed"}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(reports.contains(frame));
    ASSERT_EQ(reports[frame].size(), 9u) << reports[frame];
    for (const json& result : reports[frame]) {
      EXPECT_FALSE(result.contains("answered")) << result;
    }
  }
  // Nothing the frames sent reached the native side: no request was even looked at.
  const auto calls = seen();
  for (std::size_t i = before; i < calls.size(); ++i) {
    ADD_FAILURE() << "a frame reached the shell with " << calls[i].command << " as "
                  << calls[i].caller.window_label << " from " << calls[i].caller.url;
  }
  EXPECT_EQ(shell_->is_visible("main"), true) << "a frame hid the popover";

  // The page itself still reaches the shell, as itself.
  EXPECT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
  EXPECT_EQ(invoke_from(view("main"), "plugin:window|is_visible", json::object()),
            R"({"ok":true})");
  ASSERT_FALSE(seen().empty());
  EXPECT_EQ(seen().back().caller.url, "lumenwick://localhost/frames.html");
}

TEST_F(ShellOnDisplay, FramesOfOurOwnOriginNeverReachTheNativeSide) {
  struct Restore {
    ~Restore() {
      (void)shell_->hide("main");
      EXPECT_TRUE(load_page("main", "lumenwick://localhost/index.html"));
    }
  } restore;
  ASSERT_TRUE(shell_->show("main"));
  webkit_web_view_load_uri(view("main"), "lumenwick://localhost/frames.html");
  ASSERT_TRUE(spin_until([&] {
    return !webkit_web_view_is_loading(view("main")) &&
           in_page(view("main"), "return typeof window.reports;") == R"("object")";
  }));
  const std::size_t before = seen().size();
  // A page of ours in a frame, a srcdoc frame (which shares the page's origin), and last a
  // sandboxed srcdoc frame of its own opaque origin, which runs its script and reports.
  ASSERT_EQ(in_page(view("main"), "const script = (name) => '<script>' + " +
                                      json(own_origin_frame_script("srcdoc")).dump() +
                                      ".replace('\"srcdoc\"', "
                                      "JSON.stringify(name)) + '</' + 'script>';"
                                      "const ours = document.createElement('iframe');"
                                      "ours.src = 'lumenwick://localhost/probe.html';"
                                      "document.body.append(ours);"
                                      "const srcdoc = document.createElement('iframe');"
                                      "srcdoc.srcdoc = script('srcdoc');"
                                      "document.body.append(srcdoc);"
                                      "const control = document.createElement('iframe');"
                                      "control.setAttribute('sandbox', 'allow-scripts');"
                                      "control.srcdoc = script('control');"
                                      "document.body.append(control);"
                                      "return 1;"),
            "1");
  ASSERT_TRUE(spin_until([&] {
    return in_page(view("main"), "return 'control' in window.reports;") == "true";
  })) << in_page(view("main"), "return window.reports;");
  // The frames of the page's origin were made before the control frame: whatever they could
  // send has been sent by the time it reports, or shortly after.
  spin_until([&] { return seen().size() > before; }, std::chrono::seconds(3));

  const json reports = json::parse(in_page(view("main"), "return window.reports;"));
  for (const auto& [frame, results] : reports.items()) {
    SCOPED_TRACE(frame);
    for (const json& result : results) EXPECT_FALSE(result.contains("answered")) << result;
  }
  const auto calls = seen();
  for (std::size_t i = before; i < calls.size(); ++i) {
    ADD_FAILURE() << "a frame reached the shell with " << calls[i].command << " from "
                  << calls[i].caller.url;
  }
  EXPECT_EQ(shell_->is_visible("main"), true) << "a frame hid the popover";
  // The page itself still reaches the shell.
  EXPECT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
}

TEST_F(ShellOnDisplay, TheMainFrameShowsOnlyOurOwnPages) {
  lumenwick::testing::FakeService elsewhere;
  lumenwick::testing::Reply page = lumenwick::testing::Reply::text(
      200, "<!doctype html><html><body><script>window.away = true;</script>away</body></html>");
  page.content_type = "text/html";
  elsewhere.on("GET", "/away.html", page);
  elsewhere.set_fallback(lumenwick::testing::Reply::empty(404));
  const std::string away = elsewhere.base_url() + "/away.html";
  struct Restore {
    ~Restore() {
      (void)shell_->hide("main");
      EXPECT_TRUE(load_page("main", "lumenwick://localhost/index.html"));
    }
  } restore;
  ASSERT_TRUE(shell_->show("main"));
  struct Watch {
    int failed = 0;
    int finished = 0;
  } watch;
  const gulong failed = g_signal_connect(
      view("main"), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer d) {
        ++static_cast<Watch*>(d)->failed;
        return FALSE;
      }),
      &watch);
  const gulong finished = g_signal_connect(
      view("main"), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Watch*>(d)->finished;
      }),
      &watch);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"location", "location.href = " + json(away).dump() + "; return 1;"},
      {"replace", "location.replace(" + json(away).dump() + "); return 1;"},
      {"link", "const a = document.createElement('a'); a.href = " + json(away).dump() +
                   "; document.body.append(a); a.click(); return 1;"},
      {"form", "const f = document.createElement('form'); f.method = 'GET'; f.action = " +
                   json(away).dump() + "; document.body.append(f); f.submit(); return 1;"},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(load_page("main", "lumenwick://localhost/index.html"));
    const Watch at = watch;
    const std::size_t opened = opener_->opened().size();
    ASSERT_EQ(in_page(view("main"), script), "1");
    // Refused, handed to the browser, or (wrongly) shown.
    ASSERT_TRUE(spin_until([&] {
      return watch.failed > at.failed || opener_->opened().size() > opened ||
             (watch.finished > at.finished && !webkit_web_view_is_loading(view("main")));
    }));
    EXPECT_STREQ(webkit_web_view_get_uri(view("main")), "lumenwick://localhost/index.html");
    EXPECT_EQ(in_page(view("main"), "return [window.away === undefined, window.moduleRan];"),
              "[true,true]");
  }
  // The shell's own pages still load, and a page that reloads itself gets its bridge again.
  ASSERT_EQ(
      in_page(view("main"), "location.href = 'lumenwick://localhost/reports.html'; return 1;"),
      "1");
  ASSERT_TRUE(spin_until([&] {
    return std::string_view(webkit_web_view_get_uri(view("main"))).ends_with("/reports.html") &&
           !webkit_web_view_is_loading(view("main")) &&
           in_page(view("main"), "return window.moduleRan === true;") == "true";
  }));
  ASSERT_EQ(in_page(view("main"), "window.beforeReload = true; location.reload(); return 1;"), "1");
  ASSERT_TRUE(spin_until([&] {
    return !webkit_web_view_is_loading(view("main")) &&
           in_page(view("main"), "return [window.beforeReload, window.moduleRan];") ==
               "[null,true]";
  }));
  EXPECT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
  g_signal_handler_disconnect(view("main"), failed);
  g_signal_handler_disconnect(view("main"), finished);
}

// Calls that no page of ours makes, one after another as a prober sends them: each is answered
// at once with an error, and the shell goes on answering. From the page, and posted straight to
// the handler from the bridge's own world, past the page's half.
TEST_F(ShellOnDisplay, OversizedAndMalformedCallsAreAnsweredAtOnce) {
  const std::string large = "'x'.repeat(" + std::to_string(4 * 1024 * 1024 + 3 * 1024 * 1024) + ")";
  const std::string deep =
      "(() => { let a = []; for (let i = 0; i < 200000; ++i) a = [a]; "
      "return a; })()";
  const std::string deep_text =
      "'{\"cmd\":\"get_distribution\",\"args\":' + '['.repeat(200000) + "
      "']'.repeat(200000) + '}'";
  struct Case {
    std::string name;
    std::string call;  // an expression whose promise settles with the answer
    const char* world;
    std::string outcome;
  };
  const auto invoke = [](const std::string& cmd, const std::string& args) {
    return "window.__lumenwick_shell.invoke(" + cmd + ", " + args + ")";
  };
  const auto post = [](const std::string& message) {
    return "window.webkit.messageHandlers.lumenwick.postMessage(" + message + ")";
  };
  const std::string too_large = "The call is larger than 4194304 bytes";
  const std::string too_deep = "The call is nested deeper than 128 levels";
  const std::string invalid = "invalid message: expected {cmd, args}";
  const std::string bad_size =
      "invalid args `value` for command `set_size`: expected a width and a height from 1 to "
      "32767";
  const auto size = [](const std::string& width, const std::string& height) {
    return "{value: {Logical: {width: " + width + ", height: " + height + "}}}";
  };
  const std::vector<Case> cases = {
      // The page's half cannot even write these out: the engine's own error, at once.
      {"deep arguments", invoke("'get_distribution'", deep), nullptr, ""},
      {"deep arguments as text", invoke("'get_distribution'", "JSON.parse(" + deep_text + ").args"),
       nullptr, ""},
      {"large name", invoke(large, "{}"), nullptr, too_large},
      {"number as the name", invoke("5", "{}"), nullptr, invalid},
      {"wide window", invoke("'plugin:window|set_size'", size("1e9", "300")), nullptr, bad_size},
      {"window of negative height", invoke("'plugin:window|set_size'", size("320", "-1")), nullptr,
       bad_size},
      {"endless window", invoke("'plugin:window|set_size'", size("Infinity", "300")), nullptr,
       "invalid args `value` for command `set_size`: expected a Logical or Physical size"},
      {"large text to the handler", post(large), kBridgeWorld, too_large},
      {"deep text to the handler", post(deep_text), kBridgeWorld, too_deep},
      {"number to the handler", post("{cmd: 5, args: {}}"), kBridgeWorld, invalid},
      {"nothing to the handler", post("42"), kBridgeWorld, invalid},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto start = std::chrono::steady_clock::now();
      // A handler's answer is the reply's text; the page's half gives the error itself.
      const std::string outcome = in_page(
          view("main"),
          "const hang = new Promise((_, fail) => setTimeout(() => fail('no answer'), 20000));"
          "try { const v = await Promise.race([" +
              c.call +
              ", hang]);"
              "  return {ok: typeof v === 'string' ? JSON.parse(v) : v}; }"
              "catch (e) { return {err: String(e)}; }",
          c.world);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      const json answer = json::parse(outcome, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << outcome;
      if (c.world == nullptr && c.outcome.empty()) {
        EXPECT_TRUE(answer.contains("err") && answer["err"].is_string()) << outcome;
      } else if (c.world == nullptr) {
        EXPECT_EQ(answer, (json{{"err", c.outcome}}));
      } else {
        EXPECT_EQ(answer, (json{{"ok", {{"ok", false}, {"error", c.outcome}}}}));
      }
    }
  }
  // The shell goes on answering, and the popover kept its size.
  EXPECT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("main")))), &width,
                      &height);
  EXPECT_LE(width, 32767);
  EXPECT_GT(height, 0);
}

// The malformed calls of a prober in one run, over and over, with calls still waiting for their
// answers from another thread while the page that made them goes away: the shell stays up and
// goes on answering. LUMENWICK_MALFORMED_ROUNDS sets how many rounds (3 unless told).
TEST_F(ShellOnDisplay, AMalformedSequenceLeavesTheShellAnswering) {
  const char* told = std::getenv("LUMENWICK_MALFORMED_ROUNDS");
  const int rounds = told ? std::max(1, std::atoi(told)) : 3;
  const std::string sequence =
      "const deep = () => { let a = []; for (let i = 0; i < 200000; ++i) a = [a]; return a; };"
      "const large = 'x'.repeat(7 * 1024 * 1024);"
      "const settle = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));"
      "const shell = window.__lumenwick_shell;"
      "const answers = [];"
      "answers.push(await settle(shell.invoke('get_distribution', deep())));"
      "answers.push(await settle(shell.invoke(large, {})));"
      "answers.push(await settle(shell.invoke(5, {})));"
      "answers.push(await settle(shell.invoke('echo_later', {n: 1})));"
      "return answers.map((a) => 'ok' in a ? 'ok' : 'err');";
  const std::string direct =
      "const handler = window.webkit.messageHandlers.lumenwick;"
      "const settle = (p) => p.then((v) => JSON.parse(v).ok, (e) => 'thrown');"
      "return [await settle(handler.postMessage('x'.repeat(7 * 1024 * 1024))),"
      "        await settle(handler.postMessage('['.repeat(200000) + ']'.repeat(200000))),"
      "        await settle(handler.postMessage({cmd: 5, args: {}}))];";
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(in_page(view("main"), sequence), R"(["err","err","err","ok"])");
    ASSERT_EQ(in_page(view("main"), direct, kBridgeWorld), "[false,false,false]");
    // Calls answered from another thread while their page is replaced by a new one.
    ASSERT_EQ(in_page(view("main"),
                      "for (let i = 0; i < 20; ++i) "
                      "  window.__lumenwick_shell.invoke('echo_later', {n: i}).catch(() => {});"
                      "window.__lumenwick_shell.invoke(5, {}).catch(() => {});"
                      "window.beforeReload = true; location.reload(); return 1;"),
              "1");
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view("main")) &&
             in_page(view("main"), "return [window.beforeReload, window.moduleRan];") ==
                 "[null,true]";
    }));
    ASSERT_EQ(invoke_from(view("main"), "get_distribution", json::object()), R"({"ok":"direct"})");
  }
}

TEST_F(ShellOnDisplay, WindowCommandsActOnTheCallersOwnWindowOnly) {
  ASSERT_TRUE(open_reports());
  std::vector<commands::WindowEvent> main_heard;
  ASSERT_TRUE(shell_->on_event("main", [&](commands::WindowEvent e) {
    if (e != commands::WindowEvent::CloseRequested) return false;
    main_heard.push_back(e);
    return true;  // the popover is never closed
  }));
  struct Case {
    std::string from;
    std::string command;
    json args;
    std::string outcome;
  };
  const json size = {{"Logical", {{"width", 800}, {"height", 600}}}};
  const std::vector<Case> cases = {
      {"main", "plugin:window|hide", {{"label", "reports"}}, "not allowed"},
      {"main", "plugin:window|set_size", {{"label", "reports"}, {"value", size}}, "not allowed"},
      {"main", "plugin:window|is_visible", {{"label", "reports"}}, "not allowed"},
      {"main", "plugin:window|show", {{"label", "nowhere"}}, "not allowed"},
      {"reports", "plugin:window|close", {{"label", "main"}}, "not allowed"},
      {"reports", "plugin:window|hide", {{"label", "main"}}, "not allowed"},
      {"reports", "plugin:window|show", {{"label", "main"}}, "not allowed"},
      // Its own window, named or not.
      {"reports", "plugin:window|is_visible", {{"label", "reports"}}, R"({"ok":true})"},
      {"main", "plugin:window|is_visible", json::object(), R"({"ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " " + c.command + " " + c.args.dump());
    ASSERT_TRUE(shell_->hide("main"));
    ASSERT_TRUE(shell_->show("reports"));
    const std::string outcome = invoke_from(view(c.from), c.command, c.args);
    if (c.outcome == "not allowed")
      EXPECT_EQ(outcome, R"({"err":"Command )" + c.command + R"( not allowed by ACL"})");
    else
      EXPECT_EQ(outcome, c.outcome);
    settle_display();
    EXPECT_EQ(shell_->is_visible("main"), false);
    EXPECT_EQ(shell_->is_visible("reports"), true);
    EXPECT_TRUE(main_heard.empty()) << "the popover was asked to close";
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("reports")))), &width,
                      &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 720);
  ASSERT_TRUE(shell_->on_event("main", nullptr));
}

TEST_F(ShellOnDisplay, AnEventIsListenedToWhileSomeCurrentPageListens) {
  ASSERT_TRUE(open_reports());
  const auto listened = shell_->listened_events();
  const auto listen = [](std::string_view label, const std::string& event) {
    return in_page(view(label),
                   "const handler = window.__lumenwick_shell.transformCallback(() => {});"
                   "return await window.__lumenwick_shell.invoke('plugin:event|listen', "
                   "{event: " +
                       json(event).dump() + ", target: {kind: 'Any'}, handler});");
  };
  const auto unlisten = [](std::string_view label, const std::string& event,
                           const std::string& id) {
    return in_page(view(label),
                   "return await window.__lumenwick_shell.invoke("
                   "'plugin:event|unlisten', {event: " +
                       json(event).dump() + ", eventId: " + id + "});");
  };
  const auto reload = [](std::string_view label) {
    webkit_web_view_reload(view(label));
    return page_ready(label);
  };
  const std::string a = "lw:suite-a";
  const std::string b = "lw:suite-b";
  EXPECT_FALSE(listened->listened(a));

  const std::string main_a = listen("main", a);
  const std::string reports_a = listen("reports", a);
  const std::string reports_b = listen("reports", b);
  EXPECT_TRUE(listened->listened(a));
  EXPECT_TRUE(listened->listened(b));
  // Another listener's id or another event's name leaves the listener there.
  EXPECT_EQ(unlisten("main", b, main_a), "null");
  EXPECT_EQ(unlisten("main", a, reports_a), "null");
  EXPECT_TRUE(listened->listened(a));
  // One page still listens to `a` once the other stops.
  EXPECT_EQ(unlisten("main", a, main_a), "null");
  EXPECT_TRUE(listened->listened(a));
  // A page's listeners end with its document.
  ASSERT_TRUE(reload("reports"));
  EXPECT_FALSE(listened->listened(a));
  EXPECT_FALSE(listened->listened(b));

  // ...and with its window.
  (void)listen("reports", b);
  (void)listen("main", b);
  ASSERT_TRUE(shell_->close("reports"));
  ASSERT_TRUE(spin_until([&] { return !shell_->exists("reports"); }));
  EXPECT_TRUE(listened->listened(b));
  ASSERT_TRUE(reload("main"));
  EXPECT_FALSE(listened->listened(b));

  // An event that some page listens to still reaches it from another thread.
  ASSERT_TRUE(open_reports());
  ASSERT_FALSE(in_page(view("reports"),
                       "window.heard = [];"
                       "const handler = window.__lumenwick_shell.transformCallback("
                       "(e) => window.heard.push(e.payload));"
                       "return await window.__lumenwick_shell.invoke('plugin:event|listen', "
                       "{event: 'lw:suite-a', target: {kind: 'Any'}, handler});")
                   .starts_with("error"));
  GtkShellPort port(shell_, shell_->executor(), data_->path(), nullptr);
  std::thread([&] {
    EXPECT_TRUE(port.emit("lw:suite-b", "nobody hears this"));
    EXPECT_TRUE(port.emit("lw:suite-a", "heard"));
  }).join();
  EXPECT_TRUE(spin_until(
      [&] { return in_page(view("reports"), "return window.heard;") == R"(["heard"])"; }));
}

}  // namespace
}  // namespace lumenwick::shell::gtk
