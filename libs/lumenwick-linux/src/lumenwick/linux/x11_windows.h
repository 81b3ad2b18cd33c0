#pragma once
// A connection of our own to the X server (never GTK's display) and the reads of the active
// window: _NET_ACTIVE_WINDOW of the root window, then WM_CLASS, _GTK_APPLICATION_ID and
// _NET_WM_PID of that window. XCB answers an error with the reply of the request that caused it,
// so a window that vanished between the notice and the read is only a failed reply here: no
// process-wide error handler is installed and no other X user in the process is disturbed.
//
// Threads: a connection is used by one thread at a time: the monitor's own thread, or the caller
// of a frontmost query, which opens one for that query alone.

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lumenwick/linux/app_identity.h"
#include "lumenwick/platform/system_event.h"

namespace lumenwick::linux_impl {

// The window went away before its properties could be read.
struct WindowVanished {};
// Nothing to report: a window without WM_CLASS.
struct NotAnApplication {};
// A window of this process (never reported).
struct OwnWindow {};
using WindowOutcome =
    std::variant<platform::ForegroundApp, NotAnApplication, OwnWindow, WindowVanished>;

class XConnection {
 public:
  // Connects to `display` (none: the display that $DISPLAY names); the reason when it cannot.
  static std::expected<XConnection, std::string> open(const std::optional<std::string>& display);

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }
  xcb_atom_t net_active_window() const { return net_active_window_; }

  // Asks the server for PropertyNotify events of the root window; returns once it is in force.
  void watch_root_properties();
  // The window that _NET_ACTIVE_WINDOW names; none when it names no window or cannot be read.
  std::optional<xcb_window_t> active_window();
  // What is read of `window`; none when it has no WM_CLASS.
  std::expected<std::optional<WindowFacts>, WindowVanished> read_facts(xcb_window_t window);

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  XConnection() = default;

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_active_window_ = XCB_NONE;
  xcb_atom_t gtk_application_id_ = XCB_NONE;
  xcb_atom_t net_wm_pid_ = XCB_NONE;
};

// Which application `window` shows. `own_class` is this application's WM_CLASS.
WindowOutcome classify_window(XConnection& x, xcb_window_t window, std::string_view own_class,
                              const DesktopLookup& lookup);

}  // namespace lumenwick::linux_impl
