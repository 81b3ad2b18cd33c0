#include "lumenwick/commands/inline_commands.h"

#include "internal.h"

#include "lumenwick/commands/events.h"
#include "lumenwick/commands/tray.h"

namespace lumenwick::commands {
namespace {

using detail::null_answer;

}  // namespace

Answer quit_app(const CommandContext& ctx) {
  quit(ctx);
  return null_answer();
}

Answer get_distribution(const CommandContext&) { return nlohmann::ordered_json("direct"); }

Answer reposition_popover(const CommandContext& ctx) {
  if (!ctx.ports.windows || !ctx.ports.tray_position) return null_answer();
  WindowPort& windows = *ctx.ports.windows;
  if (!windows.exists(kMainWindow)) return null_answer();
  auto visible = windows.is_visible(kMainWindow);
  if (visible && *visible) anchor_popover(windows, *ctx.ports.tray_position);
  return null_answer();
}

Answer get_launch_at_login(const CommandContext& ctx) {
  if (!ctx.ports.launch_at_login)
    return std::unexpected(std::string("launch at login is unavailable"));
  auto enabled = ctx.ports.launch_at_login->is_enabled();
  if (!enabled) return std::unexpected(enabled.error());
  return nlohmann::ordered_json(*enabled);
}

Answer set_launch_at_login(const CommandContext& ctx, bool enabled) {
  if (!ctx.ports.launch_at_login)
    return std::unexpected(std::string("launch at login is unavailable"));
  LaunchAtLogin& service = *ctx.ports.launch_at_login;
  auto changed = enabled ? service.enable() : service.disable();
  if (!changed) return std::unexpected(changed.error());
  return get_launch_at_login(ctx);
}

Answer show_account_settings(const CommandContext& ctx) {
  if (ctx.ports.windows && ctx.ports.windows->exists(kMainWindow)) {
    WindowPort& windows = *ctx.ports.windows;
    if (ctx.ports.tray_position) anchor_popover(windows, *ctx.ports.tray_position);
    (void)windows.show(kMainWindow);
    (void)windows.focus(kMainWindow);
  }
  emit_event(ctx.app.shell.get(), kShowAccountSettings, nlohmann::ordered_json(nullptr));
  return null_answer();
}

}  // namespace lumenwick::commands
