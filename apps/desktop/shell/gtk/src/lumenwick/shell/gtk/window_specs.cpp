#include "lumenwick/shell/gtk/window_spec.h"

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

namespace lumenwick::shell::gtk {

WindowSpec window_spec_of(const commands::ReportsWindowSpec& spec) {
  WindowSpec out = reports_window_spec();
  out.label = spec.label;
  out.page = spec.page;
  out.title = spec.title;
  out.size = {.width = static_cast<double>(spec.inner_size.width),
              .height = static_cast<double>(spec.inner_size.height)};
  out.min_size = {.width = static_cast<double>(spec.min_inner_size.width),
                  .height = static_cast<double>(spec.min_inner_size.height)};
  return out;
}

}  // namespace lumenwick::shell::gtk
