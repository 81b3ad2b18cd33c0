#include "lumenwick/driver/service_round.h"

#include "lumenwick/driver/status.h"

namespace lumenwick::driver {

void ServiceRound::start(time::Instant /*now*/, LoopContext& ctx) {
  // FIXME: the upload timers (the first event upload a minute after start), the catalog and
  // profile rounds due at the first pass.
  client_.emplace(ctx.app.client_options);
  // The settings-sync status at start: the stored sync state, the status published.
  sync_state_ = settings_sync::load_sync_state(ctx.data_dir);
  settings_sync::SettingsSyncPayload payload;
  if (ctx.shared) {
    if (auto current = ctx.shared->with([](SharedState& s) { return s.settings_sync; })) {
      payload = *current;
    }
  }
  publish_settings_sync(*ctx.app.shell, ctx.shared, payload);
}

void ServiceRound::device_report(LoopContext& /*ctx*/) {
  if (device_reported_) return;
  // FIXME: the device's name and version to the service, once per run, when a device record is
  // stored.
}

void ServiceRound::lock_expiry(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the settings-sync status once the lock time of the account settings has passed.
}

ServiceRound::Outcome ServiceRound::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the event and usage uploads with their back-off, the catalog and the profile round
  // (nights, account settings), the unlink path on a refused token.
  return Outcome::Continue;
}

void ServiceRound::mark_settings_dirty(const LoopContext& ctx) {
  sync_state_.dirty = true;
  settings_sync::save_sync_state(ctx.data_dir, sync_state_);
}

}  // namespace lumenwick::driver
