#include "session_kind.h"

namespace lumenwick::linux_impl {

bool is_wayland_session(const SessionFacts& facts) {
  if (facts.session_type == "wayland") return true;
  if (facts.session_type == "x11") return false;
  return facts.wayland_display;
}

SessionPlan plan_session(const SessionFacts& facts) {
  SessionPlan plan;
  plan.wayland = is_wayland_session(facts);
  if (!plan.wayland) return plan;
  if (facts.wlr_toplevel_global) {
    plan.source = WaylandSource::wlr_toplevels;
  } else if (facts.kwin_on_bus) {
    plan.source = WaylandSource::kwin_script;
  } else if (facts.gnome_shell_on_bus) {
    plan.source = WaylandSource::gnome_extension;
  } else {
    plan.unobservable =
        facts.wayland_display
            ? "Activity monitor: this Wayland desktop tells no application which window is in "
              "front (it is neither a wlroots compositor, nor KWin, nor GNOME Shell); only "
              "XWayland windows are seen, and downtime here is marked unverified"
            : "Activity monitor: this Wayland session names no Wayland display and neither KWin "
              "nor GNOME Shell is on the session bus; only XWayland windows are seen, and "
              "downtime here is marked unverified";
  }
  return plan;
}

}  // namespace lumenwick::linux_impl
