#pragma once
// What the shell makes a window from, and the two windows of the application.

#include <functional>
#include <string>

#include "lumenwick/commands/ports.h"
#include "lumenwick/commands/tray.h"

namespace lumenwick::shell::gtk {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// What a window is made from.
struct WindowLayout {
  std::string label;
  // Path of the page on our scheme ("index.html").
  std::string page;
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
};

// The popover: hidden, 320 x 480 (at least 320 x 200), not resizable, undecorated,
// transparent, always on top and out of the task bar.
WindowLayout popover_window_layout();
// The reports window: "Lumenwick Reports", 1100 x 720, at least 760 x 480.
WindowLayout reports_window_layout();

// The window that the command layer asks for, with the reports window's fixed traits.
WindowLayout window_layout_of(const commands::ReportsWindowLayout& layout);

// Hears what happens to one window; answers true to refuse a requested close (ignored for the
// other events), as the command layer's window rules do.
using WindowEventHandler = std::function<bool(commands::WindowEvent)>;

}  // namespace lumenwick::shell::gtk
