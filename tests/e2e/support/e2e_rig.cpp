#include "e2e_rig.h"

#include <errno.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <set>

namespace lumenwick::e2e {

namespace {

std::vector<std::string> env_lines(const Environment& env) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

pid_t spawn(const std::vector<std::string>& argv, const Environment& env, int out_fd, int err_fd) {
  std::vector<std::string> args_text = argv;
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text = env_lines(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // A process group of its own, so that a terminal's signals reach only the suite.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // The program is looked up through the PATH of the suite itself.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// --- Process ---

Process::Process(const std::vector<std::string>& argv, const Environment& env,
                 const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  pid_ = spawn(argv, env, fd, fd);
  ::close(fd);
}

bool Process::running() {
  if (pid_ <= 0) return false;
  if (auto status = reap(pid_, false)) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  if (!wait_until([&] { return !running(); }, limit)) return std::nullopt;
  return status_;
}

void Process::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (wait_exit(std::chrono::seconds(10))) return;
  kill_hard();
}

void Process::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  status_ = reap(pid_, true);
  pid_ = -1;
}

std::optional<std::string> run_program(const std::vector<std::string>& argv, const Environment& env,
                                       std::chrono::seconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, env, fds[1], null_fd);
  ::close(fds[1]);
  ::close(null_fd);
  if (pid <= 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  const auto status = reap(pid, true);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return out;
}

// --- FakeNotifications ---

namespace {

constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

struct FakeNotifications::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Notification> received;

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* state = static_cast<State*>(self);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "e2e-notifications", "lumenwick", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::uint32_t id = 0;
      {
        std::lock_guard lock(state->mutex);
        state->received.push_back({app, summary, body});
        id = static_cast<std::uint32_t>(state->received.size());
      }
      state->changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

FakeNotifications::FakeNotifications(const std::string& session_address)
    : state_(std::make_shared<State>()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> started;
  thread_ = std::thread([this, session_address, &started] {
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        session_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ != nullptr) {
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
      static const GDBusInterfaceVTable kVtable = {&State::on_method, nullptr, nullptr, {}};
      const guint id = g_dbus_connection_register_object(
          connection_, "/org/freedesktop/Notifications", node->interfaces[0], &kVtable,
          state_.get(), nullptr, nullptr);
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
      ready_ = id != 0 && answer == 1;
    }
    started.set_value();
    g_main_loop_run(loop_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  });
  started.get_future().wait();
}

FakeNotifications::~FakeNotifications() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<Notification> FakeNotifications::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool FakeNotifications::wait_for(const std::string& summary, std::chrono::seconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    for (const auto& n : state_->received)
      if (n.summary == summary) return true;
    return false;
  });
}

// --- MovedClocks ---

MovedClocks::MovedClocks(const std::filesystem::path& dir)
    : offset_file_(dir / "faketime-offset"), slept_file_(dir / "slept-seconds") {
  write();
}

void MovedClocks::set_wall(std::chrono::system_clock::time_point at) {
  offset_seconds_ =
      std::chrono::duration_cast<std::chrono::seconds>(at - std::chrono::system_clock::now())
          .count();
  write();
}

void MovedClocks::sleep_for(std::chrono::seconds slept) {
  offset_seconds_ += slept.count();
  slept_seconds_ += slept.count();
  write();
}

std::chrono::system_clock::time_point MovedClocks::wall_now() const {
  return std::chrono::system_clock::now() + std::chrono::seconds(offset_seconds_);
}

void MovedClocks::write() {
  // Each file is replaced whole, so that no reader sees half a number.
  const auto put = [](const std::filesystem::path& path, const std::string& text) {
    const auto temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::trunc) << text << "\n";
    std::filesystem::rename(temporary, path);
  };
  // The sleep-including clock first: a reader that sees the new wall clock with the old boot
  // clock would take the sleep for an unexplained gap.
  put(slept_file_, std::to_string(slept_seconds_));
  put(offset_file_, (offset_seconds_ < 0 ? "" : "+") + std::to_string(offset_seconds_) + "s");
}

// --- pictures ---

std::optional<Picture> grab_screen(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection != nullptr) xcb_disconnect(connection);
    return std::nullopt;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
      nullptr);
  std::optional<Picture> picture;
  if (image != nullptr && image->depth == 24 &&
      xcb_get_image_data_length(image) >= width * height * 4) {
    const std::uint8_t* bgrx = xcb_get_image_data(image);
    picture.emplace();
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
      picture->rgb[i * 3] = bgrx[i * 4 + 2];
      picture->rgb[i * 3 + 1] = bgrx[i * 4 + 1];
      picture->rgb[i * 3 + 2] = bgrx[i * 4];
    }
  }
  free(image);
  xcb_disconnect(connection);
  return picture;
}

bool close_window(const std::string& display, const std::string& window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection != nullptr) xcb_disconnect(connection);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  constexpr std::string_view kName = "_NET_CLOSE_WINDOW";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, kName.size(), kName.data()), nullptr);
  bool sent = false;
  if (atom != nullptr) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(std::stoul(window));
    event.type = atom->atom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager or taskbar
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // A request written is not yet a request carried out: the X server drops what it has not
    // read from a client that has hung up, and a loaded server often reads the request and the
    // hang-up together. The answer to a later request means the message has gone out.
    xcb_get_input_focus_reply_t* answer =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    sent = answer != nullptr;
    free(answer);
    free(atom);
  }
  xcb_disconnect(connection);
  return sent;
}

std::size_t Picture::colours_in(int x, int y, int w, int h) const {
  std::set<std::uint32_t> seen;
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
    for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
      const std::size_t at = (static_cast<std::size_t>(row) * width + column) * 3;
      seen.insert(std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2]);
    }
  }
  return seen.size();
}

std::vector<std::uint8_t> Picture::pixels_in(int x, int y, int w, int h) const {
  std::vector<std::uint8_t> pixels;
  const int left = std::max(x, 0), right = std::min(x + w, width);
  if (left >= right) return pixels;
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
    const std::size_t at = (static_cast<std::size_t>(row) * width + left) * 3;
    pixels.insert(
        pixels.end(), rgb.begin() + static_cast<std::ptrdiff_t>(at),
        rgb.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(right - left) * 3));
  }
  return pixels;
}

std::optional<Picture> load_png(const std::filesystem::path& png) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  Picture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const guchar* from = pixels + static_cast<std::size_t>(y) * stride + x * channels;
      std::uint8_t* to = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  g_object_unref(pixbuf);
  return picture;
}

bool save_png(const Picture& picture, const std::filesystem::path& png) {
  if (picture.rgb.empty()) return false;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                               picture.height, picture.width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace lumenwick::e2e
