#pragma once
// Which foreground sources a desktop session gets, from what the session says of itself: its
// type (XDG_SESSION_TYPE), its Wayland display (WAYLAND_DISPLAY), the globals the compositor
// advertises and the names its desktop owns on the session bus.
//
// Threads: any thread; the functions here only compute.

#include <optional>
#include <string>

namespace lumenwick::linux_impl {

enum class WaylandSource { none, wlr_toplevels, kwin_script, gnome_extension };

// What is known of the session.
struct SessionFacts {
  std::string session_type;      // XDG_SESSION_TYPE as set ("x11", "wayland", "tty", ""...)
  bool wayland_display = false;  // a Wayland display is named (WAYLAND_DISPLAY)
  // What the compositor and the bus answer; asked only of a Wayland session.
  bool wlr_toplevel_global = false;  // zwlr_foreign_toplevel_manager_v1 is advertised
  bool kwin_on_bus = false;          // org.kde.KWin has an owner
  bool gnome_shell_on_bus = false;   // org.gnome.Shell has an owner
};

// Whether the session is a Wayland one: it says so, or it names no type of its own ("tty" or
// nothing, as a compositor started by hand leaves it) but names a Wayland display.
bool is_wayland_session(const SessionFacts& facts);

struct SessionPlan {
  bool wayland = false;
  // The compositor's own source on a Wayland session; none on X11, and none where no source
  // exists (then `unobservable` says why).
  WaylandSource source = WaylandSource::none;
  std::optional<std::string> unobservable;  // the diagnostic line when nothing can observe
};

// X11 is always watched (XWayland windows on a Wayland desktop); a Wayland session adds the
// first source its compositor offers: the wlroots toplevel list, then KWin, then GNOME Shell.
SessionPlan plan_session(const SessionFacts& facts);

}  // namespace lumenwick::linux_impl
