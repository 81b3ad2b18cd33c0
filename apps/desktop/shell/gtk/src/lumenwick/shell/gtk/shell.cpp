#include "lumenwick/shell/gtk/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/tray.h"
#include "lumenwick/shell/manifest.h"

#include "bridge_script.h"
#include "gobject_ptr.h"

namespace lumenwick::shell::gtk {

namespace {

using nlohmann::json;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The icon's RGBA rows as an image of its own (a copy: the image owns its pixels).
GObjectPtr<GdkPixbuf> window_icon(const manifest::Icon& icon) {
  const auto width = static_cast<int>(icon.width);
  const auto height = static_cast<int>(icon.height);
  if (width <= 0 || height <= 0 || icon.rgba.size() != icon.width * icon.height * 4u) return {};
  g_autoptr(GBytes) pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
}

std::string not_found(std::string_view label) {
  return "window " + std::string(label) + " not found";
}

// One page's call waiting for its answer. The reply object and the script context it came from
// are WebKit's, so they are released on the main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  void answer(const Answer& answer) {
    using ordered = nlohmann::ordered_json;
    const ordered text = answer ? ordered{{"ok", true}, {"value", *answer}}
                                : ordered{{"ok", false}, {"error", answer.error()}};
    GObjectPtr<JSCValue> value(jsc_value_new_string(
        context_.get(), text.dump(-1, ' ', false, json::error_handler_t::replace).c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// Failures of the shell's own argument reading.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(what);
}

std::expected<std::string, std::string> string_arg(const json& args, std::string_view command,
                                                   const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::unexpected(invalid_arg(command, key, "missing required key"));
  if (!it->is_string()) return std::unexpected(invalid_arg(command, key, "expected a string"));
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> unsigned_arg(const json& args, std::string_view command,
                                                       const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::unexpected(invalid_arg(command, key, "missing required key"));
  if (!it->is_number_unsigned())
    return std::unexpected(invalid_arg(command, key, "expected an unsigned integer"));
  return it->get<std::uint64_t>();
}

// A channel travels as its callback id, or as the text "__CHANNEL__:{id}".
std::expected<std::uint64_t, std::string> channel_arg(const json& args, std::string_view command,
                                                      const char* key) {
  const auto it = args.find(key);
  if (it != args.end() && it->is_string()) {
    const auto text = it->get<std::string>();
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (text.starts_with(prefix)) {
      try {
        return std::stoull(text.substr(prefix.size()));
      } catch (...) {
      }
    }
    return std::unexpected(invalid_arg(command, key, "expected a channel"));
  }
  return unsigned_arg(args, command, key);
}

// The updater's blocking work, one job at a time on a thread of its own.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void post(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A job answers its page itself; a throw must not end the thread.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct Listener {
  std::uint64_t id;
  std::string event;
  std::uint64_t handler;
};

struct Window {
  Shell::Impl* shell = nullptr;
  WindowLayout layout;
  GtkWidget* window = nullptr;  // the toplevel; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  WindowEventHandler handler;
  std::vector<Listener> listeners;
  // The focus the handler was last told of, whether the window was given the focus since the
  // last look, and the pending look at the settled focus (an idle source, removed with the
  // window).
  bool focus_told = false;
  bool focus_in_seen = false;
  guint focus_check = 0;
  // The modifiers held at the last button release in the view, for the link decision that the
  // click makes: WebKit's navigation action carries Alt and Meta but not Super.
  guint click_state = 0;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (focus_check != 0) g_source_remove(focus_check);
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
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, std::variant<PendingUpdate, DownloadedPackage>> resources;
  // Tells work posted back from other threads whether the shell is still there.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // Last member: joined first, so no job outlives what it uses.
  std::unique_ptr<Worker> worker;

  ~Impl() {
    *alive = false;
    worker.reset();
    for (auto& [label, w] : windows) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
      gtk_widget_destroy(w->window);
    }
  }

  Window* find(std::string_view label) const {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // --- requests from the pages ---

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    try {
      w->shell->handle_message(*w, value, pending);
    } catch (...) {
      pending->answer(std::unexpected(std::string("internal error")));
    }
    return TRUE;
  }

  Caller caller_of(const Window& w) const {
    Caller caller{
        .window_label = w.layout.label, .webview_label = w.layout.label, .local = false, .url = {}};
    const gchar* uri = webkit_web_view_get_uri(w.view);
    caller.url = uri ? uri : "";
    g_autofree gchar* scheme = g_uri_parse_scheme(caller.url.c_str());
    caller.local = scheme != nullptr && std::string_view(scheme) == kScheme;
    return caller;
  }

  // The answer goes back on the main thread, whichever thread gives it; a reply dropped
  // unanswered on another thread is released on the main thread too.
  struct ReplyHandle {
    std::shared_ptr<PendingReply> pending;
    MainThreadExecutor executor;
    ReplyHandle(std::shared_ptr<PendingReply> p, MainThreadExecutor e)
        : pending(std::move(p)), executor(e) {}
    ReplyHandle(ReplyHandle&&) = default;
    ~ReplyHandle() {
      if (pending && !executor.on_main_thread()) executor.post([p = std::move(pending)] {});
    }
  };

  Reply reply_to(std::shared_ptr<PendingReply> pending) const {
    return [handle = ReplyHandle(std::move(pending), executor)](Answer answer) mutable {
      if (handle.executor.on_main_thread()) {
        handle.pending->answer(answer);
        return;
      }
      handle.executor.post([pending = std::move(handle.pending),
                            answer = std::move(answer)]() mutable { pending->answer(answer); });
    };
  }

  void handle_message(Window& w, JSCValue* value, std::shared_ptr<PendingReply> pending) {
    Reply reply = reply_to(std::move(pending));
    g_autofree gchar* text = jsc_value_to_json(value, 0);
    json message = text ? json::parse(text, nullptr, false) : json();
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      reply(std::unexpected(std::string("invalid message: expected {cmd, args}")));
      return;
    }
    const std::string command = message["cmd"].get<std::string>();
    json args = message.contains("args") ? message["args"] : json::object();
    const Caller caller = caller_of(w);
    if (!options.admit) {
      reply(std::unexpected("Command " + command + " not allowed by ACL"));
      return;
    }
    if (auto admitted = options.admit(command, caller); !admitted) {
      reply(std::unexpected(admitted.error()));
      return;
    }
    if (command.starts_with("plugin:")) {
      builtin(w, command, args, std::move(reply));
      return;
    }
    if (!options.dispatch) {
      reply(std::unexpected("Command " + command + " not found"));
      return;
    }
    options.dispatch(command, std::move(args), caller, std::move(reply));
  }

  // --- the shell's own commands ---

  void builtin(Window& w, const std::string& command, const json& args, Reply reply) {
    const auto bar = command.find('|');
    const std::string group = command.substr(7, bar == std::string::npos ? 0 : bar - 7);
    const std::string name = bar == std::string::npos ? "" : command.substr(bar + 1);
    if (group == "window") return window_command(w, command, name, args, std::move(reply));
    if (group == "event") return event_command(w, command, name, args, std::move(reply));
    if (group == "updater") return updater_command(w, command, name, args, std::move(reply));
    if (command == "plugin:app|version") return reply(json(options.version));
    if (command == "plugin:resources|close") {
      auto rid = unsigned_arg(args, name, "rid");
      if (!rid) return reply(std::unexpected(rid.error()));
      resources.erase(*rid);
      return reply(json(nullptr));
    }
    if (command == "plugin:process|exit") {
      const auto code =
          args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
      if (options.process.exit) options.process.exit->exit(code);
      return reply(json(nullptr));
    }
    if (command == "plugin:process|restart") {
      if (options.process.restart) options.process.restart();
      return reply(json(nullptr));
    }
    reply(std::unexpected("Command " + command + " not found"));
  }

  Shell& self() const { return *owner; }

  void window_command(Window& w, const std::string& command, const std::string& name,
                      const json& args, Reply reply) {
    // The window a command names; the caller's own when it names none.
    std::string label = w.layout.label;
    if (const auto it = args.find("label"); it != args.end()) {
      if (!it->is_string())
        return reply(std::unexpected(invalid_arg(name, "label", "expected a string")));
      label = it->get<std::string>();
    }
    const auto done = [&](std::expected<void, std::string> result) {
      reply(result ? Answer(json(nullptr)) : Answer(std::unexpected(result.error())));
    };
    if (name == "show") return done(self().show(label));
    if (name == "hide") return done(self().hide(label));
    if (name == "close") return done(self().close(label));
    if (name == "is_visible") {
      auto visible = self().is_visible(label);
      return reply(visible ? Answer(json(*visible)) : Answer(std::unexpected(visible.error())));
    }
    if (name == "set_size") {
      auto size = size_arg(label, name, args);
      if (!size) return reply(std::unexpected(size.error()));
      return done(self().set_size(label, *size));
    }
    reply(std::unexpected("Command " + command + " not found"));
  }

  // {"Logical": {width, height}} or {"Physical": {width, height}}.
  std::expected<LogicalSize, std::string> size_arg(std::string_view label, std::string_view name,
                                                   const json& args) const {
    const auto it = args.find("value");
    if (it == args.end() || !it->is_object() || it->size() != 1)
      return std::unexpected(invalid_arg(name, "value", "expected a Logical or Physical size"));
    const auto entry = it->begin();
    const std::string kind = entry.key();
    const json& size = entry.value();
    if ((kind != "Logical" && kind != "Physical") || !size.is_object() || !size.contains("width") ||
        !size.contains("height") || !size["width"].is_number() || !size["height"].is_number())
      return std::unexpected(invalid_arg(name, "value", "expected a Logical or Physical size"));
    LogicalSize out{size["width"].get<double>(), size["height"].get<double>()};
    if (kind == "Physical") {
      const double scale = self().scale_factor(label).value_or(1.0);
      out.width /= scale;
      out.height /= scale;
    }
    return out;
  }

  void event_command(Window& w, const std::string& command, const std::string& name,
                     const json& args, Reply reply) {
    if (name == "listen") {
      auto event = string_arg(args, name, "event");
      if (!event) return reply(std::unexpected(event.error()));
      auto handler = unsigned_arg(args, name, "handler");
      if (!handler) return reply(std::unexpected(handler.error()));
      // Every event this shell sends goes to all pages, so a listener hears it whatever its
      // target names.
      const std::uint64_t id = next_event_id++;
      w.listeners.push_back({id, *event, *handler});
      return reply(json(id));
    }
    if (name == "unlisten") {
      auto event = string_arg(args, name, "event");
      if (!event) return reply(std::unexpected(event.error()));
      auto id = unsigned_arg(args, name, "eventId");
      if (!id) return reply(std::unexpected(id.error()));
      std::erase_if(w.listeners,
                    [&](const Listener& l) { return l.id == *id && l.event == *event; });
      return reply(json(nullptr));
    }
    reply(std::unexpected("Command " + command + " not found"));
  }

  // Runs `job` on the worker and hands its answer to `finish` back on the main thread.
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

  void updater_command(Window& w, const std::string& command, const std::string& name,
                       const json& args, Reply reply) {
    const auto unavailable = [&] { reply(std::unexpected(std::string("Updater not available"))); };
    if (name == "check") {
      if (!options.updater.check) return unavailable();
      using R = std::expected<std::optional<PendingUpdate>, std::string>;
      return off_main<R>([check = options.updater.check] { return check(); },
                         [reply = std::move(reply)](Impl& impl, R found) mutable {
                           if (!found) return reply(std::unexpected(found.error()));
                           if (!*found) return reply(json(nullptr));
                           const PendingUpdate& update = **found;
                           const std::uint64_t rid = impl.next_rid++;
                           // The page reads the record's members in this order.
                           const nlohmann::ordered_json record = {
                               {"rid", rid},
                               {"currentVersion", update.current_version},
                               {"version", update.version},
                               {"date", update.date ? nlohmann::ordered_json(*update.date)
                                                    : nlohmann::ordered_json(nullptr)},
                               {"body", update.body ? nlohmann::ordered_json(*update.body)
                                                    : nlohmann::ordered_json(nullptr)},
                               {"rawJson", update.raw_json}};
                           impl.resources.emplace(rid, update);
                           reply(record);
                         });
    }
    if (name == "download") {
      if (!options.updater.download) return unavailable();
      auto rid = unsigned_arg(args, name, "rid");
      if (!rid) return reply(std::unexpected(rid.error()));
      auto channel = channel_arg(args, name, "onEvent");
      if (!channel) return reply(std::unexpected(channel.error()));
      const PendingUpdate* update = resource<PendingUpdate>(*rid);
      if (!update) return reply(std::unexpected(std::string("resource not found")));
      using R = std::expected<DownloadedPackage, std::string>;
      auto progress =
          [executor = executor, alive = std::weak_ptr<bool>(alive), self = this,
           label = w.layout.label, channel = *channel,
           index = std::make_shared<std::uint64_t>(0)](nlohmann::ordered_json message) mutable {
            nlohmann::ordered_json data = {{"index", (*index)++}, {"message", std::move(message)}};
            executor.post([alive, self, label, channel, data = std::move(data)] {
              if (auto on = alive.lock(); on && *on) self->deliver(label, channel, data);
            });
          };
      return off_main<R>([download = options.updater.download, update = *update,
                          progress] { return download(update, progress); },
                         [reply = std::move(reply)](Impl& impl, R bytes) mutable {
                           if (!bytes) return reply(std::unexpected(bytes.error()));
                           const std::uint64_t id = impl.next_rid++;
                           impl.resources.emplace(id, std::move(*bytes));
                           reply(json(id));
                         });
    }
    if (name == "install") {
      if (!options.updater.install) return unavailable();
      auto update_rid = unsigned_arg(args, name, "updateRid");
      if (!update_rid) return reply(std::unexpected(update_rid.error()));
      auto bytes_rid = unsigned_arg(args, name, "bytesRid");
      if (!bytes_rid) return reply(std::unexpected(bytes_rid.error()));
      const PendingUpdate* update = resource<PendingUpdate>(*update_rid);
      const DownloadedPackage* bytes = resource<DownloadedPackage>(*bytes_rid);
      if (!update || !bytes) return reply(std::unexpected(std::string("resource not found")));
      using R = std::expected<void, std::string>;
      return off_main<R>(
          [install = options.updater.install, update = *update, bytes = *bytes] {
            return install(update, bytes);
          },
          [reply = std::move(reply)](Impl&, R done) mutable {
            reply(done ? Answer(json(nullptr)) : Answer(std::unexpected(done.error())));
          });
    }
    reply(std::unexpected("Command " + command + " not found"));
  }

  template <class T>
  const T* resource(std::uint64_t rid) const {
    const auto it = resources.find(rid);
    return it == resources.end() ? nullptr : std::get_if<T>(&it->second);
  }

  // --- the native side into the pages ---

  // Calls the page's callback `handler` with the JSON text `data`.
  void run_callback(Window& w, std::uint64_t handler, const std::string& data) {
    const std::string script =
        "window.__lumenwick_shell.runCallback(" + std::to_string(handler) + ", " +
        json(data).dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void deliver(std::string_view label, std::uint64_t handler, const nlohmann::ordered_json& data) {
    if (Window* w = find(label)) run_callback(*w, handler, dump(data));
  }

  // --- window events ---

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->handler) return FALSE;
    bool refused = false;
    try {
      refused = w->handler(commands::WindowEvent::CloseRequested);
    } catch (...) {
    }
    return refused ? TRUE : FALSE;
  }

  // GDK reports every step of a focus move as a change: a window that takes the focus while the
  // pointer stands over it (no window manager, so the focus follows the pointer) is told in, out
  // and in again at once, and a popover that hides on the out would close as it opens. The
  // handler hears only the focus the window keeps once the display's pending events are read:
  // the look runs at idle priority, after every event already queued. A window given the focus
  // and losing it again before the look is told it lost it, although it never heard it gained.
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event->in) w->focus_in_seen = true;
    if (w->focus_check == 0) w->focus_check = g_idle_add(&Impl::report_focus, w);
    return FALSE;
  }

  static gboolean report_focus(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->focus_check = 0;
    const bool focused = gtk_window_has_toplevel_focus(GTK_WINDOW(w->window)) != FALSE;
    const bool given = std::exchange(w->focus_in_seen, false);
    if (focused == w->focus_told && (focused || !given)) return G_SOURCE_REMOVE;
    w->focus_told = focused;
    if (w->handler) {
      try {
        w->handler(focused ? commands::WindowEvent::FocusGained : commands::WindowEvent::FocusLost);
      } catch (...) {
      }
    }
    return G_SOURCE_REMOVE;
  }

  // --- links ---

  // A primary click without Alt, Meta or Super on a link that opens a new window (target "_blank"),
  // or that is held with Control or Shift, leaves for the default browser when its scheme is
  // http, https, mailto or tel. No request makes a second view: other new windows are refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* w = static_cast<Window*>(data);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const guint modifiers = webkit_navigation_action_get_modifiers(action) |
                            (w->click_state & (GDK_SUPER_MASK | GDK_MOD4_MASK));
    const bool leaves =
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY &&
        (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)) == 0 &&
        (new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (leaves && uri != nullptr && for_the_browser(uri)) {
      webkit_policy_decision_ignore(decision);
      // A link the opener cannot hand on is dropped, as a click that led nowhere.
      if (const auto& opener = w->shell->options.opener) {
        try {
          (void)opener->open_url(uri);
        } catch (...) {
        }
      }
      return TRUE;
    }
    if (!new_window) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<Window*>(data)->click_state = event->state;
    return FALSE;
  }

  static bool for_the_browser(std::string_view uri) {
    const auto scheme = platform::url_scheme(uri);
    return scheme &&
           (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel");
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* impl = w->shell;
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    WindowEventHandler handler = std::move(w->handler);
    const auto it = impl->windows.find(w->layout.label);
    // The map owns `w`: nothing of it is used after this erase.
    if (it != impl->windows.end() && it->second.get() == w) impl->windows.erase(it);
    if (handler) {
      try {
        handler(commands::WindowEvent::Destroyed);
      } catch (...) {
      }
    }
  }

  Shell* owner = nullptr;
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Shell::~Shell() = default;

std::expected<std::shared_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
  if (!options.serve) return std::unexpected(std::string("no embedded files to serve"));
  auto impl = std::make_unique<Impl>();
  const auto base = options.data_dir / "webkit";
  impl->options = std::move(options);
  impl->data = GObjectPtr<WebKitWebsiteDataManager>(
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                      "base-cache-directory", (base / "cache").c_str(), nullptr));
  if (!impl->data) return std::unexpected(std::string("could not make the website data store"));
  impl->context = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(impl->data.get()));
  if (!impl->context) return std::unexpected(std::string("could not make the web context"));

  // Registered before any view exists: secure (local storage, module scripts) and CORS-enabled
  // (the pages load their modules with `crossorigin`).
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      impl->context.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Served served;
        try {
          served = impl->options.serve(webkit_uri_scheme_request_get_uri(request));
        } catch (...) {
          served = {.status = 500, .mime = "text/plain", .bytes = {}};
        }
        const gsize size = served.bytes.size();
        GBytes* bytes = g_bytes_new(served.bytes.data(), size);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                              nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), served.mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      },
      impl.get(), nullptr);
  impl->icon = window_icon(manifest::default_window_icon());
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &impl->desktop_prefers_dark,
                 nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return std::shared_ptr<Shell>(new Shell(std::move(impl)));
}

MainThreadExecutor& Shell::executor() const { return impl_->executor; }

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  for (auto& [label, w] : impl_->windows) {
    for (const Listener& l : w->listeners) {
      if (l.event != event) continue;
      const nlohmann::ordered_json envelope = {
          {"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
      impl_->run_callback(*w, l.handler,
                          envelope.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  const Window* w = impl_->find(label);
  return w ? w->view : nullptr;
}

bool Shell::exists(std::string_view label) const { return impl_->find(label) != nullptr; }

std::expected<void, std::string> Shell::open(const WindowLayout& layout) {
  if (exists(layout.label))
    return std::unexpected("a window with the label `" + layout.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->shell = impl_.get();
  w->layout = layout;

  w->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  const std::string script = bridge_script(layout.label, layout.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          w->content.get(), kMessageHandler, nullptr))
    return std::unexpected(std::string("could not register the message handler"));
  g_signal_connect(w->content.get(),
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&Impl::on_message), w.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), layout.title.c_str());
  if (impl_->icon) gtk_window_set_icon(GTK_WINDOW(window), impl_->icon.get());
  const int width = static_cast<int>(std::max(layout.size.width, layout.min_size.width));
  const int height = static_cast<int>(std::max(layout.size.height, layout.min_size.height));
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window), layout.resizable);
  if (layout.resizable) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(layout.min_size.width);
    hints.min_height = static_cast<int>(layout.min_size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  } else {
    // A window the user cannot resize takes its size request as its size (see set_size).
    gtk_widget_set_size_request(window, width, height);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), layout.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), layout.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), layout.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), layout.skip_taskbar);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                         "user-content-manager", w->content.get(), nullptr));
  if (layout.transparent) {
    // Only a compositing screen shows through; without one the page's own surfaces cover it.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w.get());
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(&Impl::on_button_release), w.get());

  std::string page = layout.page;
  if (page.starts_with('/')) page.erase(0, 1);
  const std::string uri = std::string(kOrigin) + "/" + page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (layout.visible) gtk_widget_show(window);
  impl_->windows.emplace(layout.label, std::move(w));
  return {};
}

std::expected<void, std::string> Shell::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  gtk_widget_show(w->window);
  return {};
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  gtk_widget_hide(w->window);
  return {};
}

std::expected<void, std::string> Shell::focus(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, std::string> Shell::close(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  // As the close button does: the window's handler may refuse (the popover only hides).
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

std::expected<bool, std::string> Shell::is_visible(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  return gtk_widget_get_visible(w->window) != FALSE;
}

std::expected<void, std::string> Shell::set_size(std::string_view label, LogicalSize size) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  const int width = static_cast<int>(std::max(size.width, w->layout.min_size.width));
  const int height = static_cast<int>(std::max(size.height, w->layout.min_size.height));
  // GTK3 keeps a window that the user cannot resize at its size request and ignores
  // gtk_window_resize alone; the request is also a floor, so it is set to the new size
  // (smaller as well as larger) before the resize.
  if (!w->layout.resizable) gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

std::expected<void, std::string> Shell::move(std::string_view label, commands::Point to) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  gtk_window_move(GTK_WINDOW(w->window), to.x / scale, to.y / scale);
  return {};
}

std::expected<commands::Point, std::string> Shell::outer_position(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  return commands::Point{x * scale, y * scale};
}

std::expected<commands::Size, std::string> Shell::outer_size(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  if (GdkWindow* gdk = gtk_widget_get_window(w->window); gdk && gtk_widget_get_mapped(w->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return commands::Size{frame.width * scale, frame.height * scale};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return commands::Size{width * scale, height * scale};
}

std::expected<double, std::string> Shell::scale_factor(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

namespace {

// The frame in logical pixels, the work area in physical ones (as window positions are).
commands::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle frame{};
  gdk_monitor_get_geometry(monitor, &frame);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return {.frame = {frame.x, frame.y, frame.width, frame.height},
          .work_area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale}};
}

}  // namespace

std::vector<std::string> Shell::web_view_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<std::vector<commands::Monitor>, std::string> Shell::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("no display"));
  std::vector<commands::Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      out.push_back(monitor_of(monitor));
  }
  return out;
}

std::expected<std::optional<commands::Monitor>, std::string> Shell::current_monitor(
    std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::optional<commands::Monitor>();
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    // A window never shown has no GdkWindow yet (the popover before its first click): the
    // monitor is the one under the place it will be shown at.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<commands::Monitor>();
  return std::optional<commands::Monitor>(monitor_of(monitor));
}

std::expected<void, std::string> Shell::create_window(const commands::ReportsWindowLayout& layout) {
  if (auto opened = open(window_layout_of(layout)); !opened) return opened;
  // Its close goes ahead; its end returns the application to the accessory policy.
  (void)on_event(layout.label, [this](commands::WindowEvent event) {
    return commands::handle_reports_window_event(*this, event);
  });
  return set_theme(layout.label, layout.theme);
}

std::expected<void, std::string> Shell::set_activation_policy(commands::ActivationPolicy) {
  // A GTK window has its task-bar entry by its own hint (the popover sets it off, the reports
  // window keeps it), so the application as a whole has no policy to switch.
  return {};
}

std::expected<void, std::string> Shell::set_theme(std::string_view label,
                                                  std::optional<commands::Theme> theme) {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  // GTK3 has one such setting per process, so a theme set for one window applies to both; the
  // pages follow it through prefers-color-scheme.
  GtkSettings* settings = gtk_widget_get_settings(w->window);
  const gboolean dark =
      theme ? (*theme == commands::Theme::Dark ? TRUE : FALSE) : impl_->desktop_prefers_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return {};
}

std::expected<void, std::string> Shell::on_event(std::string_view label,
                                                 WindowEventHandler handler) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(not_found(label));
  w->handler = std::move(handler);
  return {};
}

}  // namespace lumenwick::shell::gtk
