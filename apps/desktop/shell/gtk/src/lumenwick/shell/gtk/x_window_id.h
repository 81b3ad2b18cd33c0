#pragma once
// The X window of a realized GTK window, apart from the rest of the shell so that X11's macros
// stay out of it. Main thread only.

#include <gtk/gtk.h>

namespace lumenwick::shell::gtk {

// 0 when the window is not realized or not an X11 window.
unsigned long x_window_id(GtkWidget* window);

}  // namespace lumenwick::shell::gtk
