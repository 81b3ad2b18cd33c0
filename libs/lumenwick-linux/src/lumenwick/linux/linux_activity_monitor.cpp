#include "lumenwick/linux/linux_activity_monitor.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foreground_merge.h"
#include "glib_source.h"
#include "gnome_extension_source.h"
#include "kwin_script_source.h"
#include "logind.h"
#include "lumenwick/linux/app_identity.h"
#include "session_kind.h"
#include "wlr_toplevel_source.h"
#include "x11_windows.h"

namespace lumenwick::linux_impl {
namespace {

using platform::SystemEvent;

// How long a call of the monitor's own thread waits for logind or a bus.
constexpr int kMonitorCallTimeoutMs = 5000;
constexpr const char* kSleepWhy = "Noting the sleep before it starts";

struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct LoopUnref {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
// One signal subscription, ended when the holder goes (before its connection does).
class Subscription {
 public:
  Subscription() = default;
  Subscription(GDBusConnection* bus, guint id) : bus_(bus), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : bus_(std::exchange(other.bus_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  ~Subscription() {
    if (bus_ != nullptr && id_ != 0) g_dbus_connection_signal_unsubscribe(bus_, id_);
  }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

// Everything the monitor's thread owns; made, used and destroyed on that thread while the
// monitor's context is its thread-default context.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path data_home(const MonitorOptions& options) {
  if (options.data_home) return *options.data_home;
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg;
  }
  return std::filesystem::path(environment("HOME").value_or("/")) / ".local" / "share";
}

bool has_owner(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kMonitorCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

class Watcher {
 public:
  Watcher(MonitorOptions& options, platform::SystemEventSender sender,
          std::shared_ptr<FrontState> front)
      : options_(options),
        sender_(sender),
        merge_(MergeOptions{
            .sender = std::move(sender),
            .diagnostics = options.diagnostics,
            .watch = options.foreground_watch,
            .front = std::move(front),
            .own_class = options.own_class,
            .own_pid = static_cast<std::uint32_t>(::getpid()),
            .lookup = gio_desktop_entry,
            .settle = [this](std::function<void()> then) { settle_later(std::move(then)); },
            // GLib's timers run on the monotonic clock, as steady_clock does on Linux.
            .now = [] { return std::chrono::steady_clock::now(); }}) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void set_up(GMainContext* context) {
    context_ = context;
    watch_system_bus();
    watch_session_bus();
    const SessionPlan plan = plan_foreground();
    wayland_ = plan.wayland;
    merge_.set_main_source(main_source_of(plan));
    watch_x(context);
    start_wayland_source(context, plan);
  }

 private:
  // --- which sources this session gets ---

  SessionPlan plan_foreground() {
    SessionFacts facts;
    facts.session_type = options_.session_type ? *options_.session_type
                                               : environment("XDG_SESSION_TYPE").value_or("");
    const std::optional<std::string> display =
        options_.wayland_display ? options_.wayland_display : environment("WAYLAND_DISPLAY");
    facts.wayland_display = display && !display->empty();
    if (!is_wayland_session(facts)) return plan_session(facts);
    std::optional<std::string> unreachable;  // why the named Wayland display did not answer
    if (facts.wayland_display) {
      auto wlr = WlrToplevelSource::connect(display);
      if (!wlr) {
        unreachable = wlr.error();
      } else if ((*wlr)->offers_toplevels()) {
        wlr_ = std::move(*wlr);
        facts.wlr_toplevel_global = true;
      }
    }
    if (session_) {
      facts.kwin_on_bus = has_owner(session_.get(), kKwinName);
      facts.gnome_shell_on_bus = has_owner(session_.get(), kGnomeShellName);
    }
    SessionPlan plan = plan_session(facts);
    if (plan.unobservable && unreachable) {
      plan.unobservable = fmt::format(
          "Activity monitor: no Wayland display ({}); only XWayland windows are seen, and "
          "downtime here is marked unverified",
          *unreachable);
    }
    return plan;
  }

  static std::optional<ForegroundSourceKind> main_source_of(const SessionPlan& plan) {
    switch (plan.source) {
      case WaylandSource::wlr_toplevels: return ForegroundSourceKind::wlr_toplevels;
      case WaylandSource::kwin_script: return ForegroundSourceKind::kwin_script;
      case WaylandSource::gnome_extension: return ForegroundSourceKind::gnome_extension;
      case WaylandSource::none: break;
    }
    // On X11 the X server decides; a Wayland desktop without a source of its own has none that
    // could (its XWayland windows are still reported).
    if (plan.wayland) return std::nullopt;
    return ForegroundSourceKind::x11;
  }

  void start_wayland_source(GMainContext* context, const SessionPlan& plan) {
    if (plan.unobservable) {
      merge_.unobservable(*plan.unobservable);
      return;
    }
    switch (plan.source) {
      case WaylandSource::none: return;
      case WaylandSource::wlr_toplevels: wlr_->start(context, merge_); return;
      case WaylandSource::kwin_script:
        wlr_.reset();
        kwin_ = std::make_unique<KwinScriptSource>(
            session_.get(), data_home(options_) / "com.lumenwick.desktop" / "kwin-foreground.js",
            merge_);
        kwin_->start();
        return;
      case WaylandSource::gnome_extension:
        wlr_.reset();
        gnome_ = std::make_unique<GnomeExtensionSource>(
            session_.get(), data_home(options_) / "gnome-shell" / "extensions", merge_);
        gnome_->start();
        return;
    }
  }

 private:
  void diagnostic(const std::string& text) const {
    if (options_.diagnostics) options_.diagnostics->line(text);
  }

  void send(SystemEvent event) const {
    // The receiver may be gone (no driver took it, or one dropped it): the event is discarded.
    (void)sender_.send(std::move(event));
  }

  // The merge's settle: a timer on the monitor's context, at a priority below every source that
  // brings a report, so that reports already waiting when it is due are taken first.
  void settle_later(std::function<void()> then) {
    settle_source_.reset(g_timeout_source_new(static_cast<guint>(kClearSettle.count())));
    g_source_set_priority(settle_source_.get(), G_PRIORITY_LOW);
    g_source_set_callback(
        settle_source_.get(),
        [](gpointer data) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(then)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(settle_source_.get(), context_);
  }

  // What is lost without the X server: everything on X11, the XWayland windows on Wayland.
  std::string_view x_loss() const {
    return wayland_ ? "XWayland windows are not seen" : "the application in front is not seen";
  }

  // --- X: the active window ---

  void watch_x(GMainContext* context) {
    auto x = XConnection::open(options_.display);
    if (!x) {
      merge_.failed(ForegroundSourceKind::x11,
                    fmt::format("Activity monitor: no X display ({}); {}", x.error(), x_loss()));
      return;
    }
    merge_.answered(ForegroundSourceKind::x11);
    x_.emplace(std::move(*x));
    x_->watch_root_properties();
    x_source_.reset(g_unix_fd_source_new(xcb_get_file_descriptor(x_->get()),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(x_source_.get(), G_SOURCE_FUNC(&Watcher::on_x_readable), this, nullptr);
    g_source_attach(x_source_.get(), context);
    // Events read while the set-up waited for replies are already queued.
    read_x_events();
  }

  static gboolean on_x_readable(gint, GIOCondition, gpointer self) {
    gboolean keep = G_SOURCE_REMOVE;
    guarded([&] { keep = static_cast<Watcher*>(self)->read_x_events(); });
    return keep;
  }

  gboolean read_x_events() {
    if (!x_) return G_SOURCE_REMOVE;
    XConnection& x = *x_;
    xcb_connection_t* c = x.get();
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (notice->window == x.root() && notice->atom == x.net_active_window()) {
        on_active_window_changed(x);
      }
    }
    if (xcb_connection_has_error(c) != 0) {
      merge_.failed(ForegroundSourceKind::x11,
                    fmt::format("Activity monitor: the X display went away; {}", x_loss()));
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void on_active_window_changed(XConnection& x) {
    const std::optional<xcb_window_t> window = x.active_window();
    if (!window) {
      // Nothing in front: unless a window follows within the settle, the next one is news.
      merge_.cleared(ForegroundSourceKind::x11);
      return;
    }
    struct Report {
      ForegroundMerge& merge;
      void operator()(platform::ForegroundApp& app) const {
        merge.activated(ForegroundSourceKind::x11, std::move(app));
      }
      void operator()(OwnWindow) const { merge.own_window(ForegroundSourceKind::x11); }
      void operator()(NotAnApplication) const { merge.cleared(ForegroundSourceKind::x11); }
      // Gone before it could be read: the next change of the active window says more.
      void operator()(WindowVanished) const {}
    };
    WindowOutcome outcome = classify_window(x, *window, options_.own_class, gio_desktop_entry);
    std::visit(Report{merge_}, outcome);
  }

  // --- the system bus: logind ---

  void watch_system_bus() {
    auto bus = connect_bus(G_BUS_TYPE_SYSTEM, options_.system_bus_address);
    if (!bus) {
      diagnostic(fmt::format(
          "Activity monitor: no system bus ({}); sleep, wake, power-off and the session's lock "
          "are not seen",
          bus.error()));
      return;
    }
    system_ = std::move(*bus);
    GDBusConnection* c = system_.get();
    subscriptions_.emplace_back(c, subscribe(c, kLogindName, kLogindManager, "PrepareForSleep",
                                             kLogindPath, nullptr, &Watcher::on_prepare_for_sleep));
    subscriptions_.emplace_back(
        c, subscribe(c, kLogindName, kLogindManager, "PrepareForShutdown", kLogindPath, nullptr,
                     &Watcher::on_prepare_for_shutdown));
    auto session = logind_session_path(c, kMonitorCallTimeoutMs);
    if (!session) {
      diagnostic(
          fmt::format("Activity monitor: no login session ({}); the session's lock is not seen",
                      session.error()));
    } else {
      subscriptions_.emplace_back(
          c, subscribe(c, kLogindName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                       session->c_str(), kLogindSession, &Watcher::on_session_properties));
      holds_sleep_ = true;  // logind answers: hold each sleep back until it is queued
      take_sleep_hold();
    }
    bus_round_trip(c, kMonitorCallTimeoutMs);
  }

  void take_sleep_hold() {
    auto hold = take_delay_inhibitor(system_.get(), "sleep", kSleepWhy, kMonitorCallTimeoutMs);
    if (!hold) {
      // Said once: it is asked again after every wake.
      if (!sleep_hold_refused_) {
        diagnostic(fmt::format("Activity monitor: logind gave no sleep delay ({})", hold.error()));
      }
      sleep_hold_refused_ = true;
      return;
    }
    sleep_hold_ = std::move(*hold);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
    guarded([&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean going = FALSE;
      g_variant_get(parameters, "(b)", &going);
      auto* w = static_cast<Watcher*>(self);
      if (going) {
        w->send(SystemEvent::WillSleep{});
        w->sleep_hold_.reset();  // queued: the machine may sleep now
      } else {
        w->send(SystemEvent::DidWake{});
        if (w->holds_sleep_ && !w->sleep_hold_) w->take_sleep_hold();
      }
    });
  }

  static void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer self) {
    guarded([&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean going = FALSE;
      g_variant_get(parameters, "(b)", &going);
      // A power-off that was called off sends nothing.
      if (going) static_cast<Watcher*>(self)->send(SystemEvent::WillPowerOff{});
    });
  }

  static void on_session_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* parameters, gpointer self) {
    guarded([&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
      g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
      gboolean locked = FALSE;
      if (g_variant_lookup(changed, "LockedHint", "b", &locked)) {
        static_cast<Watcher*>(self)->lock_state(locked != FALSE);
      }
    });
  }

  // --- the session bus: the screensaver ---

  void watch_session_bus() {
    auto bus = connect_bus(G_BUS_TYPE_SESSION, options_.session_bus_address);
    if (!bus) {
      diagnostic(
          fmt::format("Activity monitor: no session bus ({}); the screensaver's lock is not seen",
                      bus.error()));
      return;
    }
    session_ = std::move(*bus);
    GDBusConnection* c = session_.get();
    for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      subscriptions_.emplace_back(c, subscribe(c, name, name, "ActiveChanged", nullptr, nullptr,
                                               &Watcher::on_screensaver_active));
    }
    bus_round_trip(c, kMonitorCallTimeoutMs);
  }

  static void on_screensaver_active(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* parameters, gpointer self) {
    guarded([&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean active = FALSE;
      g_variant_get(parameters, "(b)", &active);
      static_cast<Watcher*>(self)->lock_state(active != FALSE);
    });
  }

  // Both the screensaver and the session report one lock: only a change is sent.
  void lock_state(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    if (locked) {
      send(SystemEvent::ScreenDidLock{});
    } else {
      send(SystemEvent::ScreenDidUnlock{});
    }
  }

  guint subscribe(GDBusConnection* c, const char* sender, const char* interface, const char* member,
                  const char* path, const char* arg0, GDBusSignalCallback callback) {
    return g_dbus_connection_signal_subscribe(c, sender, interface, member, path, arg0,
                                              G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
  }

  MonitorOptions& options_;
  platform::SystemEventSender sender_;
  ForegroundMerge merge_;
  GMainContext* context_ = nullptr;
  std::unique_ptr<GSource, SourceDestroy> settle_source_;  // ends before the merge it calls
  bool wayland_ = false;

  std::optional<XConnection> x_;
  std::unique_ptr<GSource, SourceDestroy> x_source_;

  BusConnection system_;
  BusConnection session_;
  bool holds_sleep_ = false;
  bool sleep_hold_refused_ = false;
  UniqueFd sleep_hold_;
  bool locked_ = false;  // as last sent; the driver starts unlocked too
  // Declared after the connections, so they end first.
  std::vector<Subscription> subscriptions_;
  // The Wayland desktop's own source; ended before the connections it uses.
  std::unique_ptr<WlrToplevelSource> wlr_;
  std::unique_ptr<KwinScriptSource> kwin_;
  std::unique_ptr<GnomeExtensionSource> gnome_;
};

// Answers from the merged sources once they know, else from the X server.
class MergedFrontmostAppReader final : public platform::FrontmostAppReader {
 public:
  MergedFrontmostAppReader(std::shared_ptr<FrontState> front, std::optional<std::string> display,
                           std::string own_class)
      : front_(std::move(front)), x11_(std::move(display), std::move(own_class)) {}

  std::optional<platform::ForegroundApp> frontmost_app() const override {
    if (front_->known()) return front_->front();
    return x11_.frontmost_app();
  }

 private:
  std::shared_ptr<FrontState> front_;
  X11FrontmostAppReader x11_;
};

}  // namespace

struct LinuxActivityMonitor::Impl {
  explicit Impl(MonitorOptions o) : options(std::move(o)) {}

  MonitorOptions options;
  std::shared_ptr<FrontState> front = std::make_shared<FrontState>();
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
  std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;
  bool started = false;

  void run(platform::SystemEventSender sender) noexcept {
    g_main_context_push_thread_default(context.get());
    guarded([&] {
      Watcher watcher(options, std::move(sender), front);
      watcher.set_up(context.get());
      if (options.on_ready) guarded([&] { options.on_ready(); });
      g_main_loop_run(loop.get());
    });
    g_main_context_pop_thread_default(context.get());
  }
};

LinuxActivityMonitor::LinuxActivityMonitor(MonitorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LinuxActivityMonitor::~LinuxActivityMonitor() {
  if (!impl_->thread.joinable()) return;
  // Runs on the monitor's context: a quit asked before its loop runs is not lost.
  g_main_context_invoke_full(
      impl_->context.get(), G_PRIORITY_HIGH,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop.get(), nullptr);
  impl_->thread.join();
}

void LinuxActivityMonitor::start(platform::SystemEventSender sender) {
  if (impl_->started) return;
  impl_->started = true;
  try {
    impl_->thread = std::thread([impl = impl_.get(), sender = std::move(sender)]() mutable {
      impl->run(std::move(sender));
    });
  } catch (const std::system_error& e) {
    if (impl_->options.diagnostics) {
      impl_->options.diagnostics->line(
          fmt::format("Activity monitor: its thread could not start ({})", e.what()));
    }
  }
}

std::shared_ptr<platform::FrontmostAppReader> LinuxActivityMonitor::frontmost_reader() const {
  return std::make_shared<MergedFrontmostAppReader>(impl_->front, impl_->options.display,
                                                    impl_->options.own_class);
}

X11FrontmostAppReader::X11FrontmostAppReader(std::optional<std::string> display,
                                             std::string own_class)
    : display_(std::move(display)), own_class_(std::move(own_class)) {}

std::optional<platform::ForegroundApp> X11FrontmostAppReader::frontmost_app() const {
  try {
    auto x = XConnection::open(display_);
    if (!x) return std::nullopt;
    const std::optional<xcb_window_t> window = x->active_window();
    if (!window) return std::nullopt;
    WindowOutcome outcome = classify_window(*x, *window, own_class_, gio_desktop_entry);
    if (auto* app = std::get_if<platform::ForegroundApp>(&outcome)) return std::move(*app);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lumenwick::linux_impl
