#include "lumenwick/driver/notices.h"

namespace lumenwick::driver {

void Notices::violation(const state_machine::ViolationPayload& /*violation*/,
                        LoopContext& /*ctx*/) {
  // FIXME: the notice that a watched application was still in use when its grace ran out.
}

void Notices::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the cut-off reminders 15 minutes and 1 minute before the window starts.
}

void Notices::profile_refreshed(const std::optional<credentials::SessionCreds>& /*stored_before*/,
                                const sync::MeInfo& /*profile*/, LoopContext& /*ctx*/) {
  // FIXME: the pardon notice, then the milestones of 7, 30 and 100 nights with their mark.
}

void Notices::unlinked(LoopContext& /*ctx*/) {
  // FIXME: "Device unlinked" with its body, of the account kind.
}

}  // namespace lumenwick::driver
