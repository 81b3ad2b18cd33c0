#include "lumenwick/commands/preference_commands.h"

#include <nlohmann/json.hpp>

#include "internal.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/commands/events.h"
#include "lumenwick/commands/tray.h"
#include "lumenwick/driver/paths.h"
#include "lumenwick/notify/notify.h"

namespace lumenwick::commands {
namespace {

std::expected<std::filesystem::path, std::string> settings_path(const CommandContext& ctx) {
  auto dir = driver::paths::resolve_data_dir(ctx.app);
  if (!dir) return std::unexpected(dir.error());
  return *dir / settings::kSettingsFile;
}

}  // namespace

Answer should_prompt_launch_at_login(const CommandContext&) {
  return nlohmann::ordered_json(false);
}

Answer mark_launch_at_login_prompted(const CommandContext&) {
  return nlohmann::ordered_json(nullptr);
}

Answer get_notification_prefs(const CommandContext& ctx) {
  auto path = settings_path(ctx);
  if (!path) return std::unexpected(path.error());
  return settings::notification_prefs_json(settings::SettingsStore::load(*path).notifications);
}

Answer set_notification_prefs(const CommandContext& ctx, const settings::NotificationPrefs& prefs) {
  auto path = settings_path(ctx);
  if (!path) return std::unexpected(path.error());
  auto saved = settings::SettingsStore::update(
      *path, [&](settings::AppSettings& s) { s.notifications = prefs; });
  if (!saved) return std::unexpected(saved.error());
  return settings::notification_prefs_json(prefs);
}

Answer send_test_notification(const CommandContext& ctx) {
  auto path = settings_path(ctx);
  if (!path) return std::unexpected(path.error());
  if (!settings::SettingsStore::load(*path).notifications.permission_prompted) {
    (void)settings::SettingsStore::update(
        *path, [](settings::AppSettings& s) { s.notifications.permission_prompted = true; });
  }
  // The sender applies `quiet` and `spotted`: the notification may not be shown.
  notify::send(ctx.app, notify::NotificationKind::Spotted, kTestNotificationTitle,
               kTestNotificationBody);
  return nlohmann::ordered_json(true);
}

Answer get_appearance(const CommandContext& ctx) {
  auto path = settings_path(ctx);
  if (!path) return std::unexpected(path.error());
  return settings::appearance_json(settings::SettingsStore::load(*path).appearance);
}

Answer set_appearance(const CommandContext& ctx, settings::Appearance appearance) {
  auto path = settings_path(ctx);
  if (!path) return std::unexpected(path.error());
  auto saved = settings::SettingsStore::update(
      *path, [&](settings::AppSettings& s) { s.appearance = appearance; });
  if (!saved) return std::unexpected(saved.error());
  if (ctx.ports.windows) {
    const std::optional<Theme> theme = theme_of(appearance);
    detail::post_main(ctx, [windows = ctx.ports.windows, theme] {
      for (const auto& label : windows->web_view_labels()) (void)windows->set_theme(label, theme);
    });
  }
  emit_event(ctx.app.shell.get(), kAppearanceChanged, settings::appearance_json(appearance));
  return settings::appearance_json(appearance);
}

}  // namespace lumenwick::commands
