#pragma once
// The X window of a realized GTK toplevel, apart from the suite so that X11's macros stay out of
// it. Main thread only.

#include <gtk/gtk.h>

namespace lumenwick::shell::gtk {

unsigned long x_window_of(GtkWidget* toplevel);

}  // namespace lumenwick::shell::gtk
