#pragma once
// The one sender of desktop notifications. It applies the user's notification preferences from
// "settings.json" (read afresh for every notification) and hands what passes to the handle's
// notifier.

#include <optional>
#include <string_view>

#include "lumenwick/account/settings.h"
#include "lumenwick/app/app_handle.h"

namespace lumenwick::notify {

// The kind of a notification; each has its own preference.
enum class NotificationKind {
  Cutoff = 0,     // the reminders before a window starts: `cutoff`
  Spotted = 1,    // a watched application in use, a pardon, the test notification: `spotted`
  Milestone = 2,  // streak milestones: `milestones`
  Account = 3,    // the computer was unlinked: `account`
};

// Whether the preferences let a notification of `kind` be shown (quiet off, the kind on).
bool allowed(const settings::NotificationPrefs& prefs, NotificationKind kind);

// The text shown: the body alone, or with a link "{body}\n\nOpen: {link}".
std::string shown_text(std::string_view body, std::optional<std::string_view> link);

// Shows one notification unless the preferences keep it back. The first one that passes them
// records `permission_prompted` in "settings.json" before it is shown. Without a data directory
// it writes "Failed to get app data dir for notification" and shows nothing. Never fails.
// Threads: the driver thread and command threads, at the same time; "settings.json" is changed
// under its file's lock.
void send(const app::AppHandle& app, NotificationKind kind, std::string_view title,
          std::string_view body, std::optional<std::string_view> link = std::nullopt);

}  // namespace lumenwick::notify
