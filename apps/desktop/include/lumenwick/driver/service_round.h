#pragma once
// The service round of the driver: the device report, the upload and refresh timers, the profile
// round with the server nights and the account-settings reconciliation, and the settings-sync
// status that goes with it. Driver thread only; every call to the service blocks the loop for as
// long as the client's limits allow.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/settings_sync.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/driver/notices.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

// The period of the event upload while it succeeds.
inline constexpr std::chrono::seconds kEventSyncPeriod{60};
// The period of the profile, nights and account-settings round.
inline constexpr std::chrono::seconds kProfileRefreshPeriod{900};
// The period of the catalog refresh.
inline constexpr std::chrono::seconds kCatalogRefreshPeriod{43200};
// How long "updated_elsewhere" and "locked" stay before the standing status returns.
inline constexpr std::chrono::seconds kSettingsStatusHold{8};

// The diagnostic lines of the unlink path.
inline constexpr std::string_view kEventSyncUnlinkedLine =
    "event sync got 401 -- device unlinked, clearing credentials";
inline constexpr std::string_view kProfileUnlinkedLine =
    "wall settings refresh got 401 -- device unlinked, clearing credentials";

// The event to the pages when this computer was unlinked (no payload).
inline constexpr std::string_view kUnlinkedEvent = "unlinked";

// When the service work last ran or is next due. Lives for one driver run.
struct SyncTimers {
  // The device report was made in this run (successfully or not).
  bool device_identity_reported = false;
  time::Instant next_event_sync_at{};
  // Event uploads that failed in a row.
  std::uint32_t event_sync_failures = 0;
  std::optional<time::Instant> last_catalog_refresh;
  // When the last profile round reached its account-settings step; none before the first one.
  std::optional<time::Instant> last_profile_refresh;
  // When a transition of the loop last yielded a violation.
  std::optional<time::Instant> last_violation_at;
};

// The delay before the next event upload after the n-th failure in a row: 60 s while n < 3,
// then 300 s doubling up to 900 s.
std::chrono::seconds event_sync_delay(std::uint32_t failures);

// The account settings as `config` holds them.
sync::AccountSettingsPayload account_payload_of(const config::Config& config);
// Replaces the six fields of `config` that the account settings carry.
void apply_account_payload(config::Config& config, const sync::AccountSettingsPayload& payload);

// "pending_after_curfew" while settings are held or local changes wait inside a window, else
// "offline" while local changes wait, else "idle".
settings_sync::SettingsSyncPayload standing_status(const SettingsSyncBook& book, bool window_open);

// Part of the close of every window: settings held back during it are applied when they are newer
// than the settled version and no local change waits; otherwise they are dropped.
void apply_pending_at_window_end(time::Instant now, LoopContext& ctx);

// What the loop acts on after a round.
struct RoundReport {
  // The service refused this computer: the loop unlinks with this diagnostic line and ends.
  std::optional<std::string> unlinked;
  // A profile round ran: publish the status.
  bool publish = false;
  // The nights were refreshed: the next publication works the streak out again.
  bool recompute_streak = false;
  // The streak the profile round read (the stored one when it began, then the fetched one).
  std::optional<std::uint32_t> streak;
  // The stored session's last_fall_pardoned after the nights step.
  std::optional<bool> last_fall_pardoned;
};

class ServiceRound {
 public:
  // Before restart recovery: the sync state and the held settings from disk.
  void load(LoopContext& ctx);

  // Before the first pass: the timers, the service client and, unless a status is being shown
  // for a while, the standing settings-sync status.
  void start(time::Instant now, LoopContext& ctx);

  // On every pass until it has been made once in this run: PATCH "/v1/devices/me".
  void device_report(LoopContext& ctx);

  // In the timed work: the standing settings-sync status once a shown one has had its time.
  void lock_expiry(time::Instant now, LoopContext& ctx);

  // After the timed work of every pass: the uploads and refreshes that are due. A profile round
  // whose first fetch succeeds gives its pardon and milestone notices to `notices` before it
  // goes on to the nights.
  RoundReport step(time::Instant now, LoopContext& ctx, Notices& notices);

  // Makes the profile round due at once (a wake; a configuration change).
  void make_profile_due(time::Instant now) {
    timers_.last_profile_refresh = now - kProfileRefreshPeriod;
  }

  // A transition of the loop yielded a violation at `now`.
  void note_violation(time::Instant now) { timers_.last_violation_at = now; }

  // The first instant from `now` on at which device_report, lock_expiry or step would do
  // anything: the device report not yet made, a timer falling due, a shown settings status
  // giving way.
  time::Instant quiet_until(time::Instant now, const LoopContext& ctx) const;

  // The account settings changed here: they are pushed at the next profile round.
  void mark_settings_dirty(const LoopContext& ctx);

  const SyncTimers& timers() const { return timers_; }

 private:
  void event_upload(time::Instant now, LoopContext& ctx, RoundReport& report);
  void usage_upload(const credentials::StoredCredentials& device, LoopContext& ctx);
  void catalog_refresh(time::Instant now, LoopContext& ctx);
  void profile_round(time::Instant now, LoopContext& ctx, Notices& notices, RoundReport& report);
  void nights_step(LoopContext& ctx, RoundReport& report);
  void account_settings_step(time::Instant now, LoopContext& ctx, RoundReport& report);
  void reconcile(const sync::AccountSettingsState& answer, const credentials::SessionCreds& session,
                 const std::optional<std::string>& device_id, time::Instant now, LoopContext& ctx);
  void push(std::int64_t base_version, const sync::AccountSettingsPayload& local,
            const credentials::SessionCreds& session, const std::optional<std::string>& device_id,
            time::Instant now, LoopContext& ctx);

  sync::SyncClient& client(LoopContext& ctx);

  SyncTimers timers_;
  std::optional<sync::SyncClient> client_;
};

}  // namespace lumenwick::driver
