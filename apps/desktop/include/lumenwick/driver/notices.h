#pragma once
// The driver's desktop notices: a watched application found in use past its grace, and the
// cut-off reminders before a window starts. Driver thread only.

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

class Notices {
 public:
  // A countdown ran out.
  void violation(const state_machine::ViolationPayload& violation, LoopContext& ctx);

  // On every pass while a session record is stored: the reminders that are due.
  void step(time::Instant now, LoopContext& ctx);
};

}  // namespace lumenwick::driver
