#include "lumenwick/shell/gtk/window_operations.h"

namespace lumenwick::shell::gtk {

WindowSpec popover_window_spec() {
  return {
      .label = "main",
      .page = "index.html",
      .title = "Lumenwick",
      .size = {.width = 320, .height = 480},
      .min_size = {.width = 320, .height = 200},
      .resizable = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .skip_taskbar = true,
      .visible = false,
  };
}

WindowSpec reports_window_spec() {
  return {
      .label = "reports",
      .page = "reports.html",
      .title = "Lumenwick Reports",
      .size = {.width = 1100, .height = 720},
      .min_size = {.width = 760, .height = 480},
      .resizable = true,
      .decorations = true,
      .transparent = false,
      .always_on_top = false,
      .skip_taskbar = false,
      .visible = true,
  };
}

}  // namespace lumenwick::shell::gtk
