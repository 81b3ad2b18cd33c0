#include "lumenwick/notify/notify.h"

#include <string>

#include <fmt/format.h>

#include "lumenwick/driver/paths.h"
#include "lumenwick/platform/notifier.h"

namespace lumenwick::notify {

bool allowed(const settings::NotificationPrefs& prefs, NotificationKind kind) {
  if (prefs.quiet) return false;
  switch (kind) {
    case NotificationKind::Cutoff: return prefs.cutoff;
    case NotificationKind::Spotted: return prefs.spotted;
    case NotificationKind::Milestone: return prefs.milestones;
    case NotificationKind::Account: return prefs.account;
  }
  return false;
}

std::string shown_text(std::string_view body, std::optional<std::string_view> link) {
  if (!link) return std::string(body);
  return fmt::format("{}\n\nOpen: {}", body, *link);
}

void send(const app::AppHandle& app, NotificationKind kind, std::string_view title,
          std::string_view body, std::optional<std::string_view> link) {
  try {
    auto dir = driver::paths::resolve_data_dir(app);
    if (!dir) {
      app.diagnostic("Failed to get app data dir for notification");
      return;
    }
    const auto path = *dir / settings::kSettingsFile;
    const auto prefs = settings::SettingsStore::load(path).notifications;
    if (!allowed(prefs, kind)) return;
    if (!prefs.permission_prompted) {
      // Changed under the file's lock, so a preference saved meanwhile by a command is kept. A
      // failure to save does not keep the notification back.
      (void)settings::SettingsStore::update(
          path, [](settings::AppSettings& s) { s.notifications.permission_prompted = true; });
    }
    if (app.notifier) app.notifier->show(title, shown_text(body, link));
  } catch (...) {
    // Never fails: a notification that cannot be made is not shown.
  }
}

}  // namespace lumenwick::notify
