#pragma once
// A private desktop for the monitor's integration suite: an Xvfb server, a session bus and a
// second bus standing in for the system bus (each a dbus-daemon on an address of its own), a fake
// logind and a fake screensaver served from this process, and an X client that plays the window
// manager (it creates windows and names the active one on the root window, as a window manager
// does). Everything is started here and stopped by process id.

#include <gio/gio.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenwick::testing {

// A child process whose first line on descriptor 3 is its address, stopped by its process id.
class Child {
 public:
  // Starts `argv` (looked up through PATH) and reads the line it writes to descriptor 3; `line`
  // stays empty when it does not start or writes nothing within 20 s. `missing` is set when the
  // program is not installed.
  explicit Child(std::vector<std::string> argv, bool read_line = true);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  bool missing() const { return missing_; }
  const std::string& line() const { return line_; }
  void stop();

 private:
  pid_t pid_ = -1;
  bool missing_ = false;
  std::string line_;
};

// One logind delay inhibitor handed out by the fake.
struct Inhibitor {
  std::string what, who, why, mode;
  bool released = false;
};

// logind (Manager: GetSession, Inhibit; its signals; the session's LockedHint) on the stand-in
// system bus and the two screensavers on the session bus, served on a thread of their own.
class FakeDesktopServices {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

  FakeDesktopServices(const std::string& system_address, const std::string& session_address);
  ~FakeDesktopServices();
  FakeDesktopServices(const FakeDesktopServices&) = delete;
  FakeDesktopServices& operator=(const FakeDesktopServices&) = delete;

  // Whether both buses were reached and every name is owned.
  bool ready() const { return ready_; }

  void prepare_for_sleep(bool start);
  void prepare_for_shutdown(bool start);
  void locked_hint(bool locked);
  // `gnome` picks org.gnome.ScreenSaver, else org.freedesktop.ScreenSaver.
  void screensaver_active(bool gnome, bool active);

  // From now on Inhibit answers an error (as logind does for a caller its policy refuses).
  void refuse_inhibitors(bool refuse);

  // Every inhibitor handed out so far, in order.
  std::vector<Inhibitor> inhibitors() const;
  // Waits until `count` inhibitors were handed out; false after `timeout`.
  bool wait_for_inhibitors(std::size_t count, std::chrono::seconds timeout);
  // Waits until inhibitor `index` was released; false after `timeout`.
  bool wait_released(std::size_t index, std::chrono::seconds timeout);

 private:
  struct State;
  void serve(const std::string& system_address, const std::string& session_address);

  struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
  };
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };
  struct CloseAndUnref {
    void operator()(GDBusConnection* c) const {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  // Closed before the context and the loop go.
  std::unique_ptr<GDBusConnection, CloseAndUnref> system_;
  std::unique_ptr<GDBusConnection, CloseAndUnref> session_;
  bool ready_ = false;
  std::thread thread_;
};

// The test's own X client: makes windows and sets _NET_ACTIVE_WINDOW on the root window.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool connected() const;

  struct Window {
    std::optional<std::string> wm_class =
        std::nullopt;  // the raw property ("instance\0Class\0"); none: unset
    std::optional<std::string> gtk_application_id = std::nullopt;
    std::optional<std::uint32_t> pid = std::nullopt;  // _NET_WM_PID
    std::uint32_t colour = 0x808080;                  // drawn, for a look at the screen
  };
  // A mapped window with those properties.
  xcb_window_t create(const Window& window);
  void destroy(xcb_window_t window);
  // Names `window` as the active one and waits until the server has done so.
  void activate(xcb_window_t window);
  // While the server is grabbed it carries out this connection's requests alone; other
  // clients' requests wait.
  void grab_server();
  void ungrab_server();

 private:
  void sync();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_active_window_ = XCB_NONE;
  xcb_atom_t gtk_application_id_ = XCB_NONE;
  xcb_atom_t net_wm_pid_ = XCB_NONE;
  xcb_atom_t utf8_string_ = XCB_NONE;
  int next_slot_ = 0;
};

}  // namespace lumenwick::testing
