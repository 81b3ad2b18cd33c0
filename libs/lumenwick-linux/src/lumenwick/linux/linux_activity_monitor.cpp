#include "lumenwick/linux/linux_activity_monitor.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logind.h"
#include "lumenwick/linux/app_identity.h"
#include "x11_windows.h"

namespace lumenwick::linux_impl {
namespace {

using platform::SystemEvent;

// How long a call of the monitor's own thread waits for logind or a bus.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kSleepWhy = "Noting the sleep before it starts";

struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct LoopUnref {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};

// Runs `body`, dropping whatever it throws: the callbacks below are called from C.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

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
class Watcher {
 public:
  Watcher(MonitorOptions& options, platform::SystemEventSender sender)
      : options_(options), sender_(std::move(sender)) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void set_up(GMainContext* context) {
    watch_x(context);
    watch_system_bus();
    watch_session_bus();
  }

 private:
  void diagnostic(const std::string& text) const {
    if (options_.diagnostics) options_.diagnostics->line(text);
  }

  void send(SystemEvent event) const {
    // The receiver may be gone (no driver took it, or one dropped it): the event is discarded.
    (void)sender_.send(std::move(event));
  }

  // --- X: the active window ---

  void watch_x(GMainContext* context) {
    auto x = XConnection::open(options_.display);
    if (!x) {
      diagnostic(fmt::format(
          "Activity monitor: no X display ({}); the application in front is not seen", x.error()));
      return;
    }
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
      diagnostic("Activity monitor: the X display went away; the application in front is not seen");
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void on_active_window_changed(XConnection& x) {
    const std::optional<xcb_window_t> window = x.active_window();
    if (!window) {
      front_.reset();  // nothing in front: the next application to come forward is news
      return;
    }
    WindowOutcome outcome = classify_window(x, *window, options_.own_class, gio_desktop_entry);
    if (std::holds_alternative<WindowVanished>(outcome)) return;
    if (std::holds_alternative<NotAnApplication>(outcome)) {
      front_.reset();
      return;
    }
    auto& app = std::get<platform::ForegroundApp>(outcome);
    // Another window of the application already in front is no activation.
    if (front_ == app.bundle_id) return;
    front_ = app.bundle_id;
    send(SystemEvent::AppActivated{std::move(app)});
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
    auto session = logind_session_path(c, kCallTimeoutMs);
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
    bus_round_trip(c, kCallTimeoutMs);
  }

  void take_sleep_hold() {
    auto hold = take_delay_inhibitor(system_.get(), "sleep", kSleepWhy, kCallTimeoutMs);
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
    bus_round_trip(c, kCallTimeoutMs);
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

  std::optional<XConnection> x_;
  std::unique_ptr<GSource, SourceDestroy> x_source_;
  std::optional<std::string> front_;  // the application last reported in front

  BusConnection system_;
  BusConnection session_;
  bool holds_sleep_ = false;
  bool sleep_hold_refused_ = false;
  UniqueFd sleep_hold_;
  bool locked_ = false;  // as last sent; the driver starts unlocked too
  // Declared after the connections, so they end first.
  std::vector<Subscription> subscriptions_;
};

}  // namespace

struct LinuxActivityMonitor::Impl {
  explicit Impl(MonitorOptions o) : options(std::move(o)) {}

  MonitorOptions options;
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
  std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;
  bool started = false;

  void run(platform::SystemEventSender sender) noexcept {
    g_main_context_push_thread_default(context.get());
    guarded([&] {
      Watcher watcher(options, std::move(sender));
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
