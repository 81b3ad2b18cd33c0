// The program's entry point: GTK, our scheme over the embedded front end, the hidden popover,
// the command layer with the Linux services, the setup step, the main loop.

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lumenwick/shell/gtk/app.h"

namespace gtk = lumenwick::shell::gtk;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // "--autostart" (from the launch-at-login entry) changes nothing: a start at login is like
  // any other start.
  g_set_prgname("com.lumenwick.desktop");
  g_set_application_name("Lumenwick");
  // Wayland sessions are served through XWayland.
  gdk_set_allowed_backends("x11");
  // WM_CLASS "lumenwick": GTK takes the class from its own "--class" option, on every window
  // including the client leader made when the display opens.
  std::vector<std::string> gtk_args = {arguments.front(), "--class=lumenwick"};
  std::vector<char*> gtk_argv;
  for (auto& a : gtk_args) gtk_argv.push_back(a.data());
  gtk_argv.push_back(nullptr);
  int gtk_argc = static_cast<int>(gtk_args.size());
  char** gtk_argp = gtk_argv.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argp)) {
    std::fputs(
        "Lumenwick needs a graphical session (X11, or XWayland under Wayland): cannot open the "
        "display. Set DISPLAY and start it again.\n",
        stderr);
    return 1;
  }

  auto app = gtk::Application::start(gtk::production_services(), std::move(arguments));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  gtk_main();
  return (*app)->exit_code();
}
