#pragma once
// The setup step: run once on the main thread when the shell's event loop starts, after the
// shell created the hidden popover window "main". It prepares the first-run default of launch at
// login, the status-bar icon, the accessory policy, the system-event channel with the activity
// monitor, the first start of the driver and, last, the shared application state.

#include <expected>
#include <memory>
#include <string>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/commands/ports.h"
#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/shell/app_state.h"

namespace lumenwick::commands {

inline constexpr std::string_view kTrayTooltip = "Lumenwick";

struct SetupInputs {
  app::AppHandle app;
  std::shared_ptr<WindowPort> windows;
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  std::shared_ptr<TrayIcon> tray_icon;
  // Started with the channel's sending end; the caller keeps it for the life of the process.
  std::shared_ptr<platform::ActivityMonitor> monitor;
  platform::IdleProbe idle_probe;
  // Whether the built-in status-bar image could be decoded.
  bool image_decoded = true;
};

// The status-bar icon: "main-tray", tooltip "Lumenwick", the first title ("0" when linked, else
// empty), the four menu entries, the menu on a right click only.
TrayLook tray_look(bool linked, bool with_image);

// Answers the application state to register with the shell, or the error text that stops
// start-up ("Failed to get app data dir: {}", or the shell's text when the icon cannot be built).
std::expected<shell::AppState, std::string> setup_app(const SetupInputs& inputs);

}  // namespace lumenwick::commands
