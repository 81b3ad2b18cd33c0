#include "lumenwick/driver/gaps.h"

#include "lumenwick/driver/night.h"

namespace lumenwick::driver {

void GapSteps::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the zone re-check every 60 s with its "tz_changed" row, the gap test against the
  // previous timed work (121 s), the heartbeat "alive.json" every 30 s.
}

void GapSteps::on_wake(time::Instant now, LoopContext& ctx) {
  // The zone is resolved first but becomes the current one only after the gap handling.
  const time::Zone resolved = night::resolve_local_tz(*ctx.app.zones);
  // FIXME: the "tz_changed" row and the gap since the last heartbeat.
  ctx.timed.last = now;
  ctx.zone = resolved;
}

void GapSteps::on_power_off(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the "agent_stopped" row and the last upload, waited for at most 2 s.
}

}  // namespace lumenwick::driver
