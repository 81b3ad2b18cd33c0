#include "lumenwick/account/settings_sync.h"

#include <fmt/format.h>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/util/file.h"

namespace lumenwick::settings_sync {

std::string_view status_text(SettingsSyncStatus status) {
  switch (status) {
    case SettingsSyncStatus::Offline: return "offline";
    case SettingsSyncStatus::UpdatedElsewhere: return "updated_elsewhere";
    case SettingsSyncStatus::PendingAfterCurfew: return "pending_after_curfew";
    case SettingsSyncStatus::Locked: return "locked";
    case SettingsSyncStatus::Idle: break;
  }
  return "idle";
}

SettingsSyncPayload SettingsSyncPayload::locked(std::optional<time::Instant> until,
                                                const time::Zone& zone) {
  SettingsSyncPayload out{SettingsSyncStatus::Locked, std::nullopt};
  if (until) {
    const time::LocalDateTime local = zone.to_local(*until);
    out.locked_until = fmt::format("{:02}:{:02}", local.hour.count(), local.minute.count());
  }
  return out;
}

nlohmann::ordered_json SettingsSyncPayload::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = std::string(status_text(status));
  if (locked_until) {
    out["locked_until"] = *locked_until;
  } else {
    out["locked_until"] = nullptr;
  }
  return out;
}

std::string SettingsSyncPayload::to_json_string() const { return json::write_compact(to_json()); }

json::Result<SyncState> read_sync_state(json::Source& src) {
  using json::Presence;
  static const json::Fields<SyncState> fields{
      json::field("server_version", &SyncState::server_version, json::read_i64),
      json::field("dirty", &SyncState::dirty, json::read_bool, Presence::Defaulted),
      json::field("last_known_settings", &SyncState::last_known_settings,
                  json::optional_of(sync::read_account_settings_payload), Presence::Defaulted)};
  return json::read_record<SyncState>(src, "SyncState", fields);
}

json::Result<PendingSettings> read_pending_settings(json::Source& src) {
  static const json::Fields<PendingSettings> fields{
      json::field("settings", &PendingSettings::settings, sync::read_account_settings_payload),
      json::field("server_version", &PendingSettings::server_version, json::read_i64)};
  return json::read_record<PendingSettings>(src, "PendingSettings", fields);
}

nlohmann::ordered_json sync_state_json(const SyncState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["server_version"] = state.server_version;
  out["dirty"] = state.dirty;
  if (state.last_known_settings) {
    out["last_known_settings"] = sync::account_settings_payload_json(*state.last_known_settings);
  } else {
    out["last_known_settings"] = nullptr;
  }
  return out;
}

nlohmann::ordered_json pending_settings_json(const PendingSettings& pending) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = sync::account_settings_payload_json(pending.settings);
  out["server_version"] = pending.server_version;
  return out;
}

SyncState load_sync_state(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kSyncStateFile);
  if (!text) return SyncState{};
  auto state = json::parse_text(*text, read_sync_state);
  if (!state) return SyncState{};
  return *state;
}

void save_sync_state(const std::filesystem::path& data_dir, const SyncState& state) {
  (void)util::write_file_atomic(data_dir / kSyncStateFile,
                                json::write_compact(sync_state_json(state)));
}

std::optional<PendingSettings> load_pending_settings(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kPendingSettingsFile);
  if (!text) return std::nullopt;
  auto pending = json::parse_text(*text, read_pending_settings);
  if (!pending) return std::nullopt;
  return *pending;
}

void save_pending_settings(const std::filesystem::path& data_dir, const PendingSettings& pending) {
  (void)util::write_file_atomic(data_dir / kPendingSettingsFile,
                                json::write_compact(pending_settings_json(pending)));
}

void clear_pending_settings(const std::filesystem::path& data_dir) {
  (void)util::remove_file(data_dir / kPendingSettingsFile);
}

bool pending_applies_at_window_end(const PendingSettings& pending, const SyncState& state) {
  return !state.dirty && pending.server_version > state.server_version;
}

}  // namespace lumenwick::settings_sync
