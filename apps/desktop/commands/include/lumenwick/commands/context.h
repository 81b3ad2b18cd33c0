#pragma once
// What every command body is given: the application handle, the shared application state and
// the shell's ports. Copying it shares everything (every member is a shared handle).

#include <memory>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/commands/tray.h"
#include "lumenwick/platform/app_name_resolver.h"
#include "lumenwick/platform/device_name.h"
#include "lumenwick/platform/opener.h"
#include "lumenwick/shell/app_state.h"

namespace lumenwick::commands {

struct Ports {
  std::shared_ptr<WindowPort> windows;
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<MainThread> main_thread;
  std::shared_ptr<RunTime> run_time;
  std::shared_ptr<ProcessExit> exit;
  std::shared_ptr<TrayPosition> tray_position;
  std::shared_ptr<platform::DeviceNameSource> device_name;
  // The process's one resolver of application display names, for the week's usage summary
  // (empty: no application gets a display name).
  std::shared_ptr<const platform::AppNameResolver> app_names;
};

struct CommandContext {
  app::AppHandle app;
  shell::AppState state;
  Ports ports;
};

}  // namespace lumenwick::commands
