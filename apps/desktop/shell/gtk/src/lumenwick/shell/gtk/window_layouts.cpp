#include "lumenwick/shell/gtk/window_layout.h"

namespace lumenwick::shell::gtk {

WindowLayout popover_window_layout() {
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

WindowLayout reports_window_layout() {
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

namespace lumenwick::shell::gtk {

WindowLayout window_layout_of(const commands::ReportsWindowLayout& layout) {
  WindowLayout out = reports_window_layout();
  out.label = layout.label;
  out.page = layout.page;
  out.title = layout.title;
  out.size = {.width = static_cast<double>(layout.inner_size.width),
              .height = static_cast<double>(layout.inner_size.height)};
  out.min_size = {.width = static_cast<double>(layout.min_inner_size.width),
                  .height = static_cast<double>(layout.min_inner_size.height)};
  return out;
}

}  // namespace lumenwick::shell::gtk
