#pragma once
// The preference commands over "settings.json": notification preferences, the appearance, the
// launch-at-login prompt and the test notification. None needs the driver.

#include "lumenwick/commands/registry.h"

namespace lumenwick::commands {

inline constexpr std::string_view kTestNotificationTitle = "Lumenwick is watching";
inline constexpr std::string_view kTestNotificationBody = "This is what a notification looks like.";

Answer should_prompt_launch_at_login(const CommandContext& ctx);
Answer mark_launch_at_login_prompted(const CommandContext& ctx);
Answer get_notification_prefs(const CommandContext& ctx);
// Replaces every notification preference by `prefs` (keys it left out took their defaults).
Answer set_notification_prefs(const CommandContext& ctx, const settings::NotificationPrefs& prefs);
Answer send_test_notification(const CommandContext& ctx);
Answer get_appearance(const CommandContext& ctx);
// Saves, themes every web-view window on the main thread, emits "lw:appearance-changed".
Answer set_appearance(const CommandContext& ctx, settings::Appearance appearance);

}  // namespace lumenwick::commands
