#pragma once
// The minimum inner size of a window the user can resize. It is a hint to the window manager,
// which keeps the window from being made smaller. A window manager that sizes windows itself (a
// tiling compositor such as sway) may give it less than that anyway; GTK then draws nothing of a
// web view, so the hint is let go at the first such size and the page keeps its minimum inside a
// scrolled window instead, which scrolls where the window is narrower or shorter.
// Threads: main thread only.

#include <gtk/gtk.h>

namespace lumenwick::shell::gtk {

// Adds `view` to `window` (inside a scrolled window) and gives `window` the minimum inner size
// `width` x `height`, in logical pixels.
void add_with_minimum_size(GtkWindow* window, GtkWidget* view, int width, int height);

}  // namespace lumenwick::shell::gtk
