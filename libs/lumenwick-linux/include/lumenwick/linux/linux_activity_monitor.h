#pragma once
// The activity monitor of a Linux desktop, and the frontmost-application reader on the same code.
//
// Sources: the X server (PropertyNotify of _NET_ACTIVE_WINDOW on the root window, over a
// connection of the monitor's own) gives AppActivated; logind on the system bus gives WillSleep
// and DidWake (PrepareForSleep true / false) and WillPowerOff (PrepareForShutdown true); the
// screensaver's ActiveChanged (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the
// session bus) and the session's LockedHint give ScreenDidLock and ScreenDidUnlock, sent only
// when the lock state differs from the last one sent. While it watches for sleep the monitor
// keeps a logind delay inhibitor for "sleep", let go once WillSleep is queued and taken again
// after the wake, so that the announcement is on the queue before the machine sleeps.
//
// A source that cannot be reached (no X display, no system bus, no session bus, no logind
// session) costs one diagnostic line at start; the monitor goes on with the others.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/platform/diagnostics.h"

namespace lumenwick::linux_impl {

// This application's WM_CLASS (GTK sets it from the program's name); its windows are never
// reported.
inline constexpr const char* kOwnWindowClass = "lumenwick";

struct MonitorOptions {
  std::optional<std::string> display = std::nullopt;  // none: the display that $DISPLAY names
  std::optional<std::string> system_bus_address = std::nullopt;   // none: the system bus
  std::optional<std::string> session_bus_address = std::nullopt;  // none: the session bus
  std::shared_ptr<platform::Diagnostics> diagnostics = nullptr;   // may be empty: no lines then
  std::string own_class = kOwnWindowClass;
  // Runs once on the monitor's thread when every source is watched or found missing (the
  // integration suite waits for it before it acts).
  std::move_only_function<void()> on_ready = nullptr;
};

// Threads: made, started and destroyed on one thread (the main thread, in the setup step);
// start returns at once. Everything the monitor watches is read on a thread of its own, which
// runs a GLib main context of its own (the D-Bus signals are delivered there and the X
// connection is read there) and only sends on the system-event channel; the destructor stops
// and joins that thread.
class LinuxActivityMonitor final : public platform::ActivityMonitor {
 public:
  explicit LinuxActivityMonitor(MonitorOptions options = {});
  ~LinuxActivityMonitor() override;
  LinuxActivityMonitor(const LinuxActivityMonitor&) = delete;
  LinuxActivityMonitor& operator=(const LinuxActivityMonitor&) = delete;

  // Starts the monitor's thread with `sender`; a second call does nothing.
  void start(platform::SystemEventSender sender) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Threads: any thread; each query opens an X connection of its own and closes it again.
class X11FrontmostAppReader final : public platform::FrontmostAppReader {
 public:
  explicit X11FrontmostAppReader(std::optional<std::string> display = std::nullopt,
                                 std::string own_class = kOwnWindowClass);
  // The application of the active window; none without a display, without an active window, or
  // when that window is this application's own or has no WM_CLASS.
  std::optional<platform::ForegroundApp> frontmost_app() const override;

 private:
  std::optional<std::string> display_;
  std::string own_class_;
};

}  // namespace lumenwick::linux_impl
