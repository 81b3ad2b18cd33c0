#pragma once
// The whole application on the GTK shell: the embedded front end on our scheme, the permission
// table in front of every request, the command layer behind it, the status-bar icon with its
// handlers, the hidden popover "main" and the setup step once the main loop runs.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/commands/context.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/platform/opener.h"

namespace lumenwick::shell::gtk {

class Shell;
class StatusBarIcon;

// What the application takes from the system. `app.shell` is left empty: the application
// fills it with its own port.
struct Services {
  app::AppHandle app;
  std::shared_ptr<platform::ActivityMonitor> monitor;
  platform::IdleProbe idle_probe;
  std::shared_ptr<platform::Opener> opener;
  // May be empty when the user's configuration folder is unknown.
  std::shared_ptr<commands::LaunchAtLogin> launch_at_login;
  std::shared_ptr<commands::ProcessExit> exit;
  std::expected<std::filesystem::path, std::string> data_dir;
};

// The Linux services of this machine: X11 for the frontmost application, the activity and the
// idle time, the system clock and zone, the Secret Service, libnotify, GIO, logind, the host
// name, the XDG autostart entry and data folder, and the real clock.
Services production_services();

// Threads: main thread only (after gtk_init); made before the main loop runs.
class Application {
 public:
  // Makes the shell and the popover and queues the setup step on the main loop; a failure of the
  // setup step writes its text to the diagnostics and ends the loop with code 1. On
  // "plugin:process|restart" the program at the path it had when this was called starts again
  // with `arguments`.
  static std::expected<std::unique_ptr<Application>, std::string> start(
      Services services, std::vector<std::string> arguments);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // 0, or 1 after a failed setup step.
  int exit_code() const;
  // Whether the setup step ran and succeeded.
  bool ready() const;

  Shell& shell() const;
  StatusBarIcon& tray() const;
  const commands::CommandContext& context() const;

  struct State;

 private:
  explicit Application(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace lumenwick::shell::gtk
