#pragma once
// Monitoring gaps, the time zone and power-off: in the timed work the zone re-check, the gap
// test and the heartbeat; at wake the zone again and the gap since the last heartbeat; at
// power-off the "agent_stopped" row and one last upload. Driver thread only.

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

class GapSteps {
 public:
  // The timed work's share: `ctx.timed.previous` is the time of the previous timed work.
  void step(time::Instant now, LoopContext& ctx);

  // A wake, before the state machine hears of it. Also restarts the timed-run schedule.
  void on_wake(time::Instant now, LoopContext& ctx);

  // The system announced power-off; the loop goes on afterwards.
  void on_power_off(time::Instant now, LoopContext& ctx);
};

}  // namespace lumenwick::driver
