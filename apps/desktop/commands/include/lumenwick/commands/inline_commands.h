#pragma once
// The commands whose bodies run on the main thread, inside the handler: quit_app,
// get_distribution, reposition_popover, the two launch-at-login commands and
// show_account_settings.

#include "lumenwick/commands/registry.h"

namespace lumenwick::commands {

// Stops the driver and the pairing poll, then exits with code 0; answers null (in production
// the process has ended before anybody reads it).
Answer quit_app(const CommandContext& ctx);
// "direct", always.
Answer get_distribution(const CommandContext& ctx);
// Places a visible popover under the icon again; null in every case.
Answer reposition_popover(const CommandContext& ctx);
// The launch-at-login service's answer, or its error text.
Answer get_launch_at_login(const CommandContext& ctx);
// Enables or disables, then answers the service's state after the change.
Answer set_launch_at_login(const CommandContext& ctx, bool enabled);
// Places, shows and focuses the popover (when it exists), then emits "lw:show-account-settings".
Answer show_account_settings(const CommandContext& ctx);

}  // namespace lumenwick::commands
