// The program's entry point: GTK, our scheme, the hidden popover, the setup step, the main loop.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/process.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/shell/gtk/shell_port.h"

namespace gtk = lumenwick::shell::gtk;

namespace {

constexpr const char* kVersion = "0.1.9";

int exit_code = 0;
std::vector<std::string> arguments;

void restart() {
  // The same program with the same arguments, in place of this process.
  const std::string failure = gtk::restart_process(arguments);
  std::fprintf(stderr, "Failed to restart: %s\n", failure.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  arguments.assign(argv, argv + argc);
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

  auto data_dir = gtk::app_data_dir_from_environment();
  if (!data_dir) {
    std::fprintf(stderr, "Failed to get app data dir: %s\n", data_dir.error().c_str());
    return 1;
  }

  gtk::ShellOptions options;
  options.data_dir = *data_dir;
  options.version = kVersion;
  // FIXME: the embedded front end's serve() from the shell core; until it is wired every path
  // answers that no asset is there.
  options.serve = [](std::string_view url) {
    const std::string body = fmt::format("asset not found: {}", url);
    return gtk::Served{.status = 500, .mime = "text/plain", .bytes = {body.begin(), body.end()}};
  };
  // FIXME: the permission table's check from the shell core; until then only our own pages
  // reach commands.
  options.admit = [](std::string_view command,
                     const gtk::Caller& caller) -> std::expected<void, std::string> {
    if (caller.local) return {};
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
  };
  // FIXME: the command layer's dispatch; until then every application command is unknown.
  options.dispatch = nullptr;
  options.process.exit = std::make_shared<gtk::ImmediateExit>();
  options.process.restart = &restart;

  auto shell = gtk::Shell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "Failed to start the window shell: %s\n", shell.error().c_str());
    return 1;
  }
  if (auto opened = (*shell)->open(gtk::popover_window_spec()); !opened) {
    std::fprintf(stderr, "Failed to create the window main: %s\n", opened.error().c_str());
    return 1;
  }
  // FIXME: the command layer's popover window handler; this stand-in keeps its two rules: a
  // close only hides, and so does losing the focus.
  (void)(*shell)->on_event(
      "main", [shell = std::weak_ptr<gtk::Shell>(*shell)](lumenwick::commands::WindowEvent e) {
        auto s = shell.lock();
        if (!s) return false;
        if (e == lumenwick::commands::WindowEvent::CloseRequested ||
            e == lumenwick::commands::WindowEvent::FocusLost) {
          (void)s->hide("main");
          return true;
        }
        return false;
      });

  auto port = std::make_shared<gtk::GtkShellPort>(*shell, (*shell)->executor(), *data_dir, nullptr);
  auto autostart = gtk::XdgAutostart::from_environment();
  // FIXME: the command layer's setup step (tray, monitor, driver, AppState) takes `port` and
  // `autostart`; it runs once the loop runs, and its error stops start-up.
  (*shell)->executor().post([port, autostart] {
    std::expected<void, std::string> setup = {};
    (void)port;
    (void)autostart;
    if (!setup) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      exit_code = 1;
      gtk_main_quit();
    }
  });

  gtk_main();
  return exit_code;
}
