#pragma once
// The driver's desktop notices: a watched application found in use past its grace, the cut-off
// reminders before a window starts, a pardon and the streak milestones after a profile round,
// and the notice that the computer was unlinked. Each goes through notify::send, which applies
// the user's preferences. Driver thread only.

#include <cstdint>
#include <optional>

#include <date/date.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

// How long before the default window starts each reminder is due (whole seconds, inclusive).
inline constexpr std::int64_t kFirstReminderFrom = 840;
inline constexpr std::int64_t kFirstReminderTo = 960;
inline constexpr std::int64_t kLastReminderFrom = 0;
inline constexpr std::int64_t kLastReminderTo = 120;

class Notices {
 public:
  // A countdown ran out.
  void violation(const state_machine::ViolationPayload& violation, LoopContext& ctx);

  // On every pass while a session record is stored: the reminders that are due (none while
  // monitoring is suspended).
  void step(time::Instant now, LoopContext& ctx);

  // The first instant from `now` on at which step() could send a reminder: `now` when it would
  // send one at `now`, else the next time the lead to the window's start enters or leaves a
  // reminder's span, or the local date or the zone's offset changes.
  time::Instant quiet_until(time::Instant now, const LoopContext& ctx) const;

  // After a profile round whose first request succeeded: the pardon notice (comparing the session
  // record stored before the round with the new profile), then the streak milestones.
  void profile_refreshed(const std::optional<credentials::SessionCreds>& stored_before,
                         const sync::MeInfo& profile, LoopContext& ctx);

  // The service refused this computer: "Device unlinked".
  void unlinked(LoopContext& ctx);

  // For which local date and window start a reminder was last sent.
  struct SentFor {
    date::year_month_day date;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    friend bool operator==(const SentFor&, const SentFor&) = default;
  };

 private:
  // Kept for this driver run only: a restart inside a reminder's span may show it again.
  std::optional<SentFor> first_sent_;
  std::optional<SentFor> last_sent_;
};

}  // namespace lumenwick::driver
