#include "x_window_id.h"

#include <gdk/gdkx.h>

namespace lumenwick::shell::gtk {

unsigned long x_window_id(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return gdk_x11_window_get_xid(gdk);
}

}  // namespace lumenwick::shell::gtk
