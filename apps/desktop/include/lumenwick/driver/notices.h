#pragma once
// The driver's desktop notices: a watched application found in use past its grace, and the
// cut-off reminders before a window starts. Driver thread only.

#include <optional>

#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

class Notices {
 public:
  // A countdown ran out.
  void violation(const state_machine::ViolationPayload& violation, LoopContext& ctx);

  // On every pass while a session record is stored: the reminders that are due.
  void step(time::Instant now, LoopContext& ctx);

  // After a profile round whose first request succeeded: the pardon notice (comparing the session
  // record stored before the round with the new profile), then the streak milestones.
  void profile_refreshed(const std::optional<credentials::SessionCreds>& stored_before,
                         const sync::MeInfo& profile, LoopContext& ctx);

  // The service refused this computer: "Device unlinked".
  void unlinked(LoopContext& ctx);
};

}  // namespace lumenwick::driver
