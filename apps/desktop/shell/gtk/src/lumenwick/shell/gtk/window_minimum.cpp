#include "window_minimum.h"

namespace lumenwick::shell::gtk {
namespace {

struct Minimum {
  GtkWidget* view;
  int width;
  int height;
  bool hint_dropped = false;
};

void set_hint(GtkWindow* window, const Minimum& m) {
  GdkGeometry hints{};
  hints.min_width = m.width;
  hints.min_height = m.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  auto* m = static_cast<Minimum*>(data);
  if (!m->hint_dropped && (event->width < m->width || event->height < m->height)) {
    // The window manager did not keep to the hint: the page keeps the minimum from here on.
    m->hint_dropped = true;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, nullptr, GdkWindowHints{});
    gtk_widget_set_size_request(m->view, m->width, m->height);
  }
  return FALSE;
}

}  // namespace

void add_with_minimum_size(GtkWindow* window, GtkWidget* view, int width, int height) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  gtk_widget_show(scroller);
  auto* m = new Minimum{view, width, height};
  set_hint(window, *m);
  g_signal_connect_data(
      window, "configure-event", G_CALLBACK(on_configure), m,
      [](gpointer data, GClosure*) { delete static_cast<Minimum*>(data); }, GConnectFlags{});
}

}  // namespace lumenwick::shell::gtk
