#pragma once
// The service round of the driver: the device report, the upload and refresh timers, unlinking
// on a refused token, the server nights and the account-settings reconciliation. Driver thread
// only; every call to the service blocks the loop for as long as the client's limits allow.

#include <optional>

#include "lumenwick/account/settings_sync.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

// The period of the profile, nights and account-settings round.
inline constexpr std::chrono::seconds kProfileRefreshPeriod{900};

// When the service work last ran or is next due.
struct ServiceTimers {
  // The last profile round (with nights and account settings); none before the first one.
  std::optional<time::Instant> last_profile_refresh;
};

class ServiceRound {
 public:
  enum class Outcome { Continue, Unlinked };

  // Before the first pass: the timers, the service client and the settings-sync status.
  void start(time::Instant now, LoopContext& ctx);

  // On every pass until it has been made once in this run.
  void device_report(LoopContext& ctx);

  // In the timed work: the settings-sync status once a lock on the account settings ran out.
  void lock_expiry(time::Instant now, LoopContext& ctx);

  // After the timed work of every pass: the uploads and refreshes that are due. Unlinked when the
  // service refused this computer: the loop then ends.
  Outcome step(time::Instant now, LoopContext& ctx);

  // Makes the profile round due at once (a wake; a configuration change).
  void make_profile_due(time::Instant now) {
    timers_.last_profile_refresh = now - kProfileRefreshPeriod;
  }

  // The account settings changed here: they are pushed at the next profile round.
  void mark_settings_dirty(const LoopContext& ctx);

  const ServiceTimers& timers() const { return timers_; }
  const settings_sync::SyncState& sync_state() const { return sync_state_; }

 private:
  ServiceTimers timers_;
  settings_sync::SyncState sync_state_;
  std::optional<sync::SyncClient> client_;
  bool device_reported_ = false;
};

}  // namespace lumenwick::driver
