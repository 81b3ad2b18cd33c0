#pragma once
// The shell's inner state, shared by its parts: the windows and their focus (shell.cpp), the
// bridge between the pages and the native side (bridge.cpp), the shell's own "plugin:" commands
// (builtin_commands.cpp), the updater's commands (updater_commands.cpp) and the links that leave
// the pages (links.cpp). Threads: main thread only, unless a member says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/linux/gobject_ptr.h"
#include "lumenwick/shell/gtk/shell.h"

#include "worker.h"

namespace lumenwick::shell::gtk {

using linux_impl::GObjectPtr;

class PendingReply;

// "window {label} not found".
std::string window_not_found(std::string_view label);

// The compact JSON text of a value, invalid UTF-8 replaced.
std::string json_text(const nlohmann::ordered_json& value);

struct Listener {
  std::uint64_t id;
  std::string event;
  std::uint64_t handler;
};

// An event held for a hidden window: the key of the payload it was given last (none when that
// payload came without one), and the latest payload it has not been given.
struct HeldEvent {
  std::optional<std::string> delivered_key;
  std::optional<nlohmann::ordered_json> pending;
};

struct Window {
  Shell::Impl* shell = nullptr;
  WindowLayout layout;
  GtkWidget* window = nullptr;  // the toplevel; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  WindowEventHandler handler;
  std::vector<Listener> listeners;
  std::map<std::string, HeldEvent, std::less<>> held;  // by event name
  // The focus the handler was last told of, whether the window was given the focus since the
  // last look, and the pending look at the settled focus (an idle source, removed with the
  // window).
  bool focus_told = false;
  bool focus_in_seen = false;
  guint focus_check = 0;
  // The modifiers held at the last button release in the view, for the link decision that the
  // click makes: WebKit's navigation action carries Alt and Meta but not Super.
  guint click_state = 0;
  // Whether the view's present document has finished loading (its script runs).
  bool page_loaded = false;
  // Whether the view shows the page's own background colour behind the page (false: a
  // transparent window on a compositing screen, which shows through).
  bool opaque = true;
  // The inner size last asked for by set_size (logical pixels), which the display may not have
  // given the window yet.
  std::optional<std::pair<int, int>> asked_size;
  // The window's own background (what shows before the view has drawn anything), the page's.
  GObjectPtr<GtkCssProvider> background;
  // A show that waits for the page to say it has drawn and fitted its content: which request it
  // is, whether a focus was asked for meanwhile, and the bound after which it shows all the same
  // (a timeout source, removed with the window).
  struct PendingShow {
    std::uint64_t id = 0;
    bool focus = false;
    guint bound = 0;
  };
  std::optional<PendingShow> pending_show;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (focus_check != 0) g_source_remove(focus_check);
    if (pending_show && pending_show->bound != 0) g_source_remove(pending_show->bound);
  }
};

struct Shell::Impl {
  ShellOptions options;
  MainThreadExecutor executor;
  GObjectPtr<WebKitWebsiteDataManager> data;
  GObjectPtr<WebKitWebContext> context;
  // The manifest's default window icon, the icon of every window; empty when it could not be
  // made.
  GObjectPtr<GdkPixbuf> icon;
  // The desktop's own dark preference as the shell found it, which "no theme" gives back.
  gboolean desktop_prefers_dark = FALSE;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::uint64_t next_event_id = 1;
  std::uint64_t next_show_id = 1;
  std::shared_ptr<ListenedEvents> listened = std::make_shared<ListenedEvents>();
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, std::variant<PendingUpdate, DownloadedPackage>> resources;
  // Tells work posted back from other threads whether the shell is still there.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  Shell* owner = nullptr;
  // Last member: joined first, so no job outlives what it uses.
  std::unique_ptr<Worker> worker;

  ~Impl();

  Window* find(std::string_view label) const;
  Shell& self() const { return *owner; }

  // --- the bridge (bridge.cpp) ---

  // Gives a window's content manager the page's `window.__lumenwick_shell` and the message
  // handler behind it.
  std::expected<void, std::string> install_bridge(Window& w);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  Caller caller_of(const Window& w) const;
  Reply reply_to(std::shared_ptr<PendingReply> pending) const;
  void handle_message(Window& w, JSCValue* value, std::shared_ptr<PendingReply> pending);
  // Calls the page's callback `handler` with the JSON text `data`.
  void run_callback(Window& w, std::uint64_t handler, const std::string& data);
  void deliver(std::string_view label, std::uint64_t handler, const nlohmann::ordered_json& data);
  void add_listener(Window& w, Listener listener);
  void remove_listener(Window& w, std::uint64_t id, std::string_view event);
  void drop_listeners(Window& w);
  // Delivers an event to the listeners of one window.
  void emit_to(Window& w, std::string_view event, const nlohmann::ordered_json& payload);
  // Gives a window that is being shown the events held for it.
  static void on_show(GtkWidget*, gpointer data);
  // A new document in the view: the listeners of the one before end with it.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  // --- the shell's own commands (builtin_commands.cpp) ---

  void builtin(Window& w, const std::string& command, const nlohmann::json& args, Reply reply);
  void window_command(Window& w, const std::string& command, const std::string& name,
                      const nlohmann::json& args, Reply reply);
  std::expected<LogicalSize, std::string> size_arg(std::string_view label, std::string_view name,
                                                   const nlohmann::json& args) const;
  void event_command(Window& w, const std::string& command, const std::string& name,
                     const nlohmann::json& args, Reply reply);

  // --- the updater's commands (updater_commands.cpp) ---

  void updater_command(Window& w, const std::string& command, const std::string& name,
                       const nlohmann::json& args, Reply reply);

  // Runs `job` on the worker and hands its answer to `finish` back on the main thread, unless
  // the shell is gone by then.
  template <class R>
  void off_main(std::move_only_function<R()> job, std::move_only_function<void(Impl&, R)> finish) {
    if (!worker) worker = std::make_unique<Worker>();
    worker->post([job = std::move(job), finish = std::move(finish), executor = executor,
                  alive = std::weak_ptr<bool>(alive), self = this]() mutable {
      R result = job();
      executor.post(
          [finish = std::move(finish), result = std::move(result), alive, self]() mutable {
            if (auto on = alive.lock(); on && *on) finish(*self, std::move(result));
          });
    });
  }

  template <class T>
  const T* resource(std::uint64_t rid) const {
    const auto it = resources.find(rid);
    return it == resources.end() ? nullptr : std::get_if<T>(&it->second);
  }

  // --- window events (shell.cpp) ---

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static gboolean report_focus(gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  // Maps a window whose show waited for its page (request `id`), then gives it the focus asked
  // for meanwhile; nothing when that show was called off or another took its place.
  void finish_show(std::string_view label, std::uint64_t id);
  // Gives every view the background colour of its page in the theme now in force.
  void paint_page_backgrounds();

  // --- links (links.cpp) ---

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);
};

}  // namespace lumenwick::shell::gtk
