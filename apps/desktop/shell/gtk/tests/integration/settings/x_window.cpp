#include "x_window.h"

#include <gdk/gdkx.h>

namespace lumenwick::shell::gtk {

unsigned long x_window_of(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  return window == nullptr ? 0 : gdk_x11_window_get_xid(window);
}

}  // namespace lumenwick::shell::gtk
