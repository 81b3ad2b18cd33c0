#include "lumenwick/driver/notices.h"

namespace lumenwick::driver {

void Notices::violation(const state_machine::ViolationPayload& /*violation*/,
                        LoopContext& /*ctx*/) {
  // FIXME: the notice that a watched application was still in use when its grace ran out.
}

void Notices::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the cut-off reminders 15 minutes and 1 minute before the window starts.
}

}  // namespace lumenwick::driver
