#pragma once
// What of the account-settings sync survives a restart ("settings_sync_state.json",
// "pending_settings.json") and the status of the sync that the pages show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::settings_sync {

inline constexpr std::string_view kSyncStateFile = "settings_sync_state.json";
inline constexpr std::string_view kPendingSettingsFile = "pending_settings.json";

// How far this computer's account settings are settled with the service.
struct SyncState {
  std::int64_t server_version = 0;
  bool dirty = false;  // a local change not yet settled
  std::optional<sync::AccountSettingsPayload> last_known_settings;

  friend bool operator==(const SyncState&, const SyncState&) = default;
};

// Account settings that arrived during a downtime window and wait for its end.
struct PendingSettings {
  sync::AccountSettingsPayload settings;
  std::int64_t server_version = 0;

  friend bool operator==(const PendingSettings&, const PendingSettings&) = default;
};

enum class SettingsSyncStatus { Idle, Offline, UpdatedElsewhere, PendingAfterCurfew, Locked };

// "idle", "offline", "updated_elsewhere", "pending_after_curfew", "locked".
std::string_view status_text(SettingsSyncStatus status);

// The status the pages show ({"status":"idle","locked_until":null}).
struct SettingsSyncPayload {
  SettingsSyncStatus status = SettingsSyncStatus::Idle;
  std::optional<std::string> locked_until;  // "HH:MM" local, only with Locked

  // Locked, with the lock's end as a local time of day in `zone` when the service named one.
  static SettingsSyncPayload locked(std::optional<time::Instant> until, const time::Zone& zone);

  nlohmann::ordered_json to_json() const;
  std::string to_json_string() const;

  friend bool operator==(const SettingsSyncPayload&, const SettingsSyncPayload&) = default;
};

json::Result<SyncState> read_sync_state(json::Source& src);
json::Result<PendingSettings> read_pending_settings(json::Source& src);
nlohmann::ordered_json sync_state_json(const SyncState& state);
nlohmann::ordered_json pending_settings_json(const PendingSettings& pending);

// The sync state in `data_dir`; the fresh state (version 0, not dirty, nothing known) when the
// file is missing, unreadable or unparsable.
SyncState load_sync_state(const std::filesystem::path& data_dir);
// Writes "settings_sync_state.json" compactly; failures are ignored. Does not create the
// directory.
void save_sync_state(const std::filesystem::path& data_dir, const SyncState& state);

// The held settings, or none when the file is missing, unreadable or unparsable.
std::optional<PendingSettings> load_pending_settings(const std::filesystem::path& data_dir);
// Writes "pending_settings.json" compactly; failures are ignored.
void save_pending_settings(const std::filesystem::path& data_dir, const PendingSettings& pending);
// Removes "pending_settings.json"; a missing file and every failure are ignored.
void clear_pending_settings(const std::filesystem::path& data_dir);

// At the end of a window the held settings are applied only when they are newer than the settled
// version and no local change is pending; otherwise they are dropped.
bool pending_applies_at_window_end(const PendingSettings& pending, const SyncState& state);

}  // namespace lumenwick::settings_sync
