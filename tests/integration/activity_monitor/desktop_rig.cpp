#include "desktop_rig.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "support/read_line.h"

extern char** environ;

namespace lumenwick::testing {

// --- Child ---

Child::Child(std::vector<std::string> argv, bool read_line) {
  int fds[2] = {-1, -1};
  if (read_line && ::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_line) posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (read_line) ::close(fds[1]);
  if (rc != 0) {
    missing_ = rc == ENOENT;
    pid_ = -1;
    if (read_line) ::close(fds[0]);
    return;
  }
  if (!read_line) return;
  line_ = ::lumenwick::testing::read_line(fds[0], std::chrono::seconds(20));
  ::close(fds[0]);
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// --- FakeDesktopServices ---

namespace {

constexpr const char* kManagerXml = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession">
      <arg name="session_id" type="s" direction="in"/>
      <arg name="object_path" type="o" direction="out"/>
    </method>
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="pipe_fd" type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
    <signal name="PrepareForShutdown"><arg name="start" type="b"/></signal>
  </interface>
</node>)";

bool own_name(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  return answer == 1;  // the primary owner
}

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

struct FakeDesktopServices::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Inhibitor> inhibitors;
  bool refuse = false;
  GMainContext* context = nullptr;

  struct Watch {
    State* state;
    std::size_t index;
  };

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* state = static_cast<State*>(self);
    if (g_strcmp0(method, "GetSession") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
      return;
    }
    if (std::lock_guard lock(state->mutex); state->refuse) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
      return;
    }
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no pipe");
      return;
    }
    g_autoptr(GUnixFDList) list = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(list, fds[1], nullptr);
    ::close(fds[1]);  // the list holds its own copy; the caller's is the only one left
    std::size_t slot = 0;
    {
      std::lock_guard lock(state->mutex);
      slot = state->inhibitors.size();
      state->inhibitors.push_back({what, who, why, mode, false});
    }
    // Released when every copy of the write end is closed.
    GSource* source = g_unix_fd_source_new(fds[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(&State::on_released), new Watch{state, slot},
                          [](gpointer watch) { delete static_cast<Watch*>(watch); });
    g_source_attach(source, state->context);
    g_source_unref(source);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            list);
    state->changed.notify_all();
  }

  static gboolean on_released(gint fd, GIOCondition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    ::close(fd);
    {
      std::lock_guard lock(watch->state->mutex);
      watch->state->inhibitors[watch->index].released = true;
    }
    watch->state->changed.notify_all();
    return G_SOURCE_REMOVE;
  }
};

FakeDesktopServices::FakeDesktopServices(const std::string& system_address,
                                         const std::string& session_address)
    : state_(std::make_shared<State>()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)) {
  state_->context = context_.get();
  std::promise<bool> started;
  auto started_future = started.get_future();
  thread_ = std::thread([this, system_address, session_address, &started] {
    g_main_context_push_thread_default(context_.get());
    serve(system_address, session_address);
    started.set_value(ready_);
    g_main_loop_run(loop_.get());
    g_main_context_pop_thread_default(context_.get());
  });
  started_future.wait();
}

void FakeDesktopServices::serve(const std::string& system_address,
                                const std::string& session_address) {
  system_.reset(connect(system_address));
  session_.reset(connect(session_address));
  if (!system_ || !session_) return;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
  static const GDBusInterfaceVTable kVtable = {&State::on_method, nullptr, nullptr, {}};
  const guint id = g_dbus_connection_register_object(system_.get(), "/org/freedesktop/login1",
                                                     node->interfaces[0], &kVtable, state_.get(),
                                                     nullptr, nullptr);
  ready_ = id != 0 && own_name(system_.get(), "org.freedesktop.login1") &&
           own_name(session_.get(), "org.freedesktop.ScreenSaver") &&
           own_name(session_.get(), "org.gnome.ScreenSaver");
}

FakeDesktopServices::~FakeDesktopServices() {
  g_main_context_invoke_full(
      context_.get(), G_PRIORITY_HIGH,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get(), nullptr);
  thread_.join();
}

void FakeDesktopServices::prepare_for_sleep(bool start) {
  g_dbus_connection_emit_signal(system_.get(), nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", start), nullptr);
}

void FakeDesktopServices::prepare_for_shutdown(bool start) {
  g_dbus_connection_emit_signal(system_.get(), nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForShutdown",
                                g_variant_new("(b)", start), nullptr);
}

void FakeDesktopServices::locked_hint(bool locked) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
  g_dbus_connection_emit_signal(
      system_.get(), nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
}

void FakeDesktopServices::screensaver_active(bool gnome, bool active) {
  const char* name = gnome ? "org.gnome.ScreenSaver" : "org.freedesktop.ScreenSaver";
  const char* path = gnome ? "/org/gnome/ScreenSaver" : "/org/freedesktop/ScreenSaver";
  g_dbus_connection_emit_signal(session_.get(), nullptr, path, name, "ActiveChanged",
                                g_variant_new("(b)", active), nullptr);
}

void FakeDesktopServices::refuse_inhibitors(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse = refuse;
}

std::vector<Inhibitor> FakeDesktopServices::inhibitors() const {
  std::lock_guard lock(state_->mutex);
  return state_->inhibitors;
}

bool FakeDesktopServices::wait_for_inhibitors(std::size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->inhibitors.size() >= count; });
}

bool FakeDesktopServices::wait_released(std::size_t index, std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return index < state_->inhibitors.size() && state_->inhibitors[index].released;
  });
}

// --- WindowManager ---

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  int screen_number = 0;
  connection_ = xcb_connect(display.c_str(), &screen_number);
  if (!connected()) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  root_ = it.data->root;
  net_active_window_ = intern(connection_, "_NET_ACTIVE_WINDOW");
  gtk_application_id_ = intern(connection_, "_GTK_APPLICATION_ID");
  net_wm_pid_ = intern(connection_, "_NET_WM_PID");
  utf8_string_ = intern(connection_, "UTF8_STRING");
}

WindowManager::~WindowManager() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

bool WindowManager::connected() const {
  return connection_ != nullptr && xcb_connection_has_error(connection_) == 0;
}

xcb_window_t WindowManager::create(const Window& window) {
  const xcb_window_t id = xcb_generate_id(connection_);
  const std::uint32_t values[] = {window.colour};
  const int slot = next_slot_++;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_,
                    static_cast<std::int16_t>(10 + (slot % 6) * 105),
                    static_cast<std::int16_t>(10 + (slot / 6 % 4) * 115), 95, 105, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  if (window.wm_class) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, static_cast<std::uint32_t>(window.wm_class->size()),
                        window.wm_class->data());
  }
  if (window.gtk_application_id) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, gtk_application_id_, utf8_string_,
                        8, static_cast<std::uint32_t>(window.gtk_application_id->size()),
                        window.gtk_application_id->data());
  }
  if (window.pid) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, net_wm_pid_, XCB_ATOM_CARDINAL, 32,
                        1, &*window.pid);
  }
  xcb_map_window(connection_, id);
  sync();
  return id;
}

void WindowManager::destroy(xcb_window_t window) {
  xcb_destroy_window(connection_, window);
  sync();
}

void WindowManager::activate(xcb_window_t window) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, net_active_window_,
                      XCB_ATOM_WINDOW, 32, 1, &window);
  sync();
}

void WindowManager::grab_server() {
  xcb_grab_server(connection_);
  sync();
}

void WindowManager::ungrab_server() {
  xcb_ungrab_server(connection_);
  sync();
}

void WindowManager::sync() {
  // A request with a reply: every request before it has been carried out when it answers.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace lumenwick::testing
