#include "lumenwick/shell/gtk/app.h"
#include "lumenwick/linux/gio_app_name_resolver.h"
#include "lumenwick/watched_apps/watched_apps.h"

#include <gtk/gtk.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/registry.h"
#include "lumenwick/commands/run_time.h"
#include "lumenwick/commands/setup.h"
#include "lumenwick/commands/tray.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/linux/gio_opener.h"
#include "lumenwick/linux/host_name.h"
#include "lumenwick/linux/libnotify_notifier.h"
#include "lumenwick/linux/libsecret_store.h"
#include "lumenwick/linux/linux_activity_monitor.h"
#include "lumenwick/linux/logind_power_off_delay.h"
#include "lumenwick/linux/system_clock.h"
#include "lumenwick/linux/x11_idle_probe.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/shell/embedded_files.h"
#include "lumenwick/shell/front_end.h"
#include "lumenwick/shell/gtk/autostart.h"
#include "lumenwick/shell/gtk/process.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/shell/gtk/shell_port.h"
#include "lumenwick/shell/gtk/status_bar.h"
#include "lumenwick/shell/gtk/status_image.h"
#include "lumenwick/shell/manifest.h"
#include "lumenwick/shell/permissions.h"
#include "lumenwick/shell/updater.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/zone_source.h"

namespace lumenwick::shell::gtk {

struct Application::State {
  Services services;
  std::vector<std::string> arguments;
  // The program a restart starts: its path as it was when the application was made.
  std::expected<std::filesystem::path, std::string> program;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<StatusBarIcon> tray;
  // Filled before the main loop runs; the application state once the setup step succeeded.
  commands::CommandContext context;
  int exit_code = 0;
  bool ready = false;
  // Last member, so it goes first: its workers finish on the main thread's watch. The command
  // context holds it without owning it, or the last task to let go of a context copy would
  // join its own worker.
  std::unique_ptr<commands::WorkerPool> run_time = std::make_unique<commands::WorkerPool>();
};

namespace {

Served serve_front_end(std::string_view url) {
  const assets::Response response = assets::serve(assets::front_end_files(), url);
  return {.status = response.status,
          .mime = response.content_type,
          .bytes = {response.body.begin(), response.body.end()}};
}

std::expected<void, std::string> admit_by_table(std::string_view command, const Caller& caller) {
  auto admitted =
      permissions::admit(permissions::command_permission_table(), command, caller.window_label,
                         caller.webview_label, permissions::PageOrigin::of(caller.url));
  if (!admitted) return std::unexpected(admitted.error());
  return {};
}

commands::MouseButton button_of(tray::ClickButton button) {
  switch (button) {
    case tray::ClickButton::middle: return commands::MouseButton::Middle;
    case tray::ClickButton::right: return commands::MouseButton::Right;
    case tray::ClickButton::left: break;
  }
  return commands::MouseButton::Left;
}

using State = Application::State;

// The window shell's options: the pages it serves, the commands it admits and dispatches, the
// updater, the opener and the process's exit and restart.
ShellOptions shell_options(const State& state, const std::weak_ptr<State>& weak) {
  ShellOptions options;
  options.data_dir = *state.services.data_dir;
  options.version = std::string(manifest::kVersion);
  options.serve = &serve_front_end;
  options.admit = &admit_by_table;
  options.dispatch = [weak](std::string_view command, nlohmann::json args, const Caller&,
                            Reply reply) {
    auto s = weak.lock();
    if (!s) return reply(std::unexpected(commands::command_not_found(command)));
    commands::dispatch(
        s->context, command, std::move(args),
        commands::Responder([reply = std::move(reply)](commands::Answer answer) mutable {
          if (!answer) return reply(std::unexpected(std::move(answer.error())));
          reply(std::move(*answer));
        }));
  };
  if (auto folder = updater::installation_folder()) {
    options.updater = updater_seam(
        std::make_shared<const updater::Updater>(updater::UpdaterOptions::from_manifest(*folder)));
  }
  options.opener = state.services.opener;
  options.process.exit = state.services.exit;
  options.process.restart = [weak] {
    auto s = weak.lock();
    if (!s) return;
    const std::string failure =
        s->program ? restart_process(*s->program, s->arguments) : s->program.error();
    s->services.app.diagnostic("Failed to restart: " + failure);
  };
  return options;
}

// The shell with its popover window open and the popover's window events handled.
std::expected<void, std::string> open_shell(State& state, const std::weak_ptr<State>& weak) {
  auto shell = Shell::create(shell_options(state, weak));
  if (!shell) return std::unexpected("Failed to start the window shell: " + shell.error());
  state.shell = *shell;
  const WindowLayout popover = popover_window_layout();
  if (auto opened = state.shell->open(popover); !opened)
    return std::unexpected("Failed to create the window " + popover.label + ": " + opened.error());
  (void)state.shell->on_event(popover.label, [weak](commands::WindowEvent event) {
    auto s = weak.lock();
    return s && commands::handle_popover_window_event(*s->shell, event);
  });
  return {};
}

// The status-bar icon, whose clicks and menu items go to the commands once the setup is done.
std::shared_ptr<StatusBarIcon> make_tray(const State& state, const std::weak_ptr<State>& weak) {
  tray::StatusItemHandlers handlers;
  handlers.on_click = [weak](tray::Click click) {
    auto s = weak.lock();
    if (!s || !s->ready) return;
    // The host gives the pointer's position only: the icon is a rectangle of no size there.
    const commands::Point at{click.x, click.y};
    commands::handle_tray_event(s->context,
                                {commands::TrayEvent::Click{.position = at,
                                                            .icon = {at.x, at.y, 0, 0},
                                                            .button = button_of(click.button),
                                                            .state = commands::ButtonState::Up}});
  };
  handlers.on_menu_item = [weak](std::string_view item) {
    auto s = weak.lock();
    if (s && s->ready) commands::handle_tray_menu_event(s->context, item);
  };
  // The built-in image is decoded once, at start; the icon has none when that fails.
  return std::make_shared<StatusBarIcon>(std::move(handlers), state.services.app.diagnostics,
                                         built_in_status_image());
}

// The commands' context: the application handle with the shell's port, and the ports the
// commands reach the windows, the system and the run time through.
void fill_context(State& state) {
  app::AppHandle app = state.services.app;
  app.shell = std::make_shared<driver::ChangesOnlyShellPort>(std::make_shared<GtkShellPort>(
      state.shell, state.shell->executor(), state.services.data_dir, state.tray));
  state.context.app = app;
  state.context.ports = commands::Ports{
      .windows = state.shell,
      .launch_at_login = state.services.launch_at_login,
      .opener = state.services.opener,
      .main_thread = std::make_shared<MainThreadExecutor>(state.shell->executor()),
      .run_time = std::shared_ptr<commands::RunTime>(std::shared_ptr<void>(), state.run_time.get()),
      .exit = state.services.exit,
      .tray_position = std::make_shared<commands::TrayPosition>(),
      .device_name = app.device_name,
      // The week's usage names a watched application by the catalog's name, any other by its
      // desktop entry's.
      .app_names =
          std::make_shared<linux_impl::GioAppNameResolver>(watched_apps::bundled_catalog().apps),
  };
}

// The setup step, run once the loop runs (after the popover exists); a failed setup ends the
// loop with exit code 1.
void post_setup(const State& state, const std::weak_ptr<State>& weak) {
  state.shell->executor().post([weak] {
    auto s = weak.lock();
    if (!s) return;
    auto setup = commands::setup_app({.app = s->context.app,
                                      .windows = s->shell,
                                      .launch_at_login = s->services.launch_at_login,
                                      .tray_icon = s->tray,
                                      .monitor = s->services.monitor,
                                      .idle_probe = s->services.idle_probe,
                                      .image_decoded = s->tray->has_image()});
    if (!setup) {
      s->context.app.diagnostic(setup.error());
      s->exit_code = 1;
      gtk_main_quit();
      return;
    }
    s->context.state = *setup;
    s->ready = true;
  });
}

}  // namespace

Services production_services() {
  auto diagnostics = std::make_shared<platform::StderrDiagnostics>();
  Services services;
  app::AppHandle& app = services.app;
  app.clock = std::make_shared<time::RealClock>();
  app.zones = std::make_shared<time::SystemTimeZoneSource>();
  app.system_clock = std::make_shared<linux_impl::LinuxSystemClock>();
  app.secrets = std::make_shared<linux_impl::LibsecretStore>();
  app.notifier = std::make_shared<linux_impl::LibnotifyNotifier>();
  app.diagnostics = diagnostics;
  app.power_off_delay = std::make_shared<linux_impl::LogindPowerOffDelay>(diagnostics);
  app.device_name = std::make_shared<linux_impl::HostNameSource>();
  app.app_version = std::string(manifest::kVersion);
  // The monitor writes whether the application in front can be observed at all, and the driver
  // reads it through the handle's copy, which shares its state.
  auto monitor = std::make_shared<linux_impl::LinuxActivityMonitor>(linux_impl::MonitorOptions{
      .diagnostics = diagnostics, .foreground_watch = app.foreground_watch});
  app.frontmost = monitor->frontmost_reader();
  services.monitor = monitor;
  services.idle_probe = linux_impl::x11_idle_probe();
  services.opener = std::make_shared<linux_impl::GioOpener>();
  if (auto autostart = XdgAutostart::from_environment())
    services.launch_at_login = std::make_shared<XdgAutostart>(std::move(*autostart));
  else
    diagnostics->line("Launch at login is not available: " + autostart.error());
  services.exit = std::make_shared<ImmediateExit>();
  services.data_dir = app_data_dir_from_environment();
  return services;
}

std::expected<std::unique_ptr<Application>, std::string> Application::start(
    Services services, std::vector<std::string> arguments) {
  if (!services.data_dir)
    return std::unexpected("Failed to get app data dir: " + services.data_dir.error());
  auto state = std::make_shared<State>();
  state->services = std::move(services);
  state->arguments = std::move(arguments);
  state->program = running_program();
  const std::weak_ptr<State> weak = state;

  if (auto opened = open_shell(*state, weak); !opened) return std::unexpected(opened.error());
  state->tray = make_tray(*state, weak);
  fill_context(*state);
  post_setup(*state, weak);
  return std::unique_ptr<Application>(new Application(std::move(state)));
}

Application::Application(std::shared_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() = default;

int Application::exit_code() const { return state_->exit_code; }
bool Application::ready() const { return state_->ready; }
Shell& Application::shell() const { return *state_->shell; }
StatusBarIcon& Application::tray() const { return *state_->tray; }
const commands::CommandContext& Application::context() const { return state_->context; }

}  // namespace lumenwick::shell::gtk
