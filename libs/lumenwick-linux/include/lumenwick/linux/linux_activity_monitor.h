#pragma once
// The activity monitor of a Linux desktop, and the frontmost-application reader on the same code.
//
// Sources: the application in front comes from one source per kind of session, chosen at the
// start from the session itself: the X server (PropertyNotify of _NET_ACTIVE_WINDOW on the root
// window, over a connection of the monitor's own) always, for X11 and XWayland windows; on a
// Wayland session also the compositor's own: the toplevel list of a wlroots compositor
// (zwlr_foreign_toplevel_manager_v1), a KWin script on KDE Plasma, or the GNOME Shell extension
// that ships with Lumenwick. The compositor's source sees the XWayland windows too, so while it
// answers it alone says what is in front, and the X server stands in for it only while it does
// not (see foreground_merge.h); nothing in front counts only after a short settle, so that the
// moment between two windows of one focus change is no change. Where the session has no such
// source, or its source fails, the shared ForegroundWatch says that the foreground cannot be
// observed (with the one diagnostic line naming why), and says so no more once a source answers.
// Each gives AppActivated; logind on the system bus gives WillSleep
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
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/platform/foreground_watch.h"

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
  std::optional<std::string> wayland_display = std::nullopt;  // none: $WAYLAND_DISPLAY
  std::optional<std::string> session_type = std::nullopt;     // none: $XDG_SESSION_TYPE
  // Where the KWin script and the GNOME Shell extension are written; none: $XDG_DATA_HOME, else
  // ~/.local/share.
  std::optional<std::filesystem::path> data_home = std::nullopt;
  // Written by the monitor: whether the application in front can be observed. Copies share it,
  // so the setup step hands the same one to the application state.
  platform::ForegroundWatch foreground_watch = {};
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

  // A reader that answers from the monitor's merged sources once one of them has said what is in
  // front (on a Wayland desktop the only way to know a native window), else asks the X server.
  // It may outlive the monitor.
  std::shared_ptr<platform::FrontmostAppReader> frontmost_reader() const;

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
