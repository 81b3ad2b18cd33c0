#pragma once
// The foreground of a wlroots compositor (sway, Hyprland, labwc, Wayfire, river...): the
// zwlr_foreign_toplevel_manager_v1 list of toplevels, over a Wayland connection of our own. The
// toplevel whose state turns "activated" came to the front; its app_id names it.
//
// Threads: made, used and destroyed on the monitor's thread; the connection is read from the
// monitor's GLib main context.

#include <glib.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "foreground_merge.h"

struct wl_display;

namespace lumenwick::linux_impl {

class WlrToplevelSource {
 public:
  // Connects to `display` (none: the display that WAYLAND_DISPLAY names) and reads the globals
  // it advertises; the reason when it cannot.
  static std::expected<std::unique_ptr<WlrToplevelSource>, std::string> connect(
      const std::optional<std::string>& display);
  ~WlrToplevelSource();
  WlrToplevelSource(const WlrToplevelSource&) = delete;
  WlrToplevelSource& operator=(const WlrToplevelSource&) = delete;

  // Whether the compositor advertises the toplevel list.
  bool offers_toplevels() const;

  // Binds the list, reads what is in front now (kept, not sent) and from then on reports every
  // activation to `merge` from `context`. `merge` outlives the source.
  void start(GMainContext* context, ForegroundMerge& merge);

 private:
  struct State;
  explicit WlrToplevelSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumenwick::linux_impl
