#pragma once
// Monitoring gaps, the time zone and power-off: in the timed work the zone re-check, the gap
// test and the heartbeat; at wake the zone again and the gap since the last heartbeat; at
// power-off the "agent_stopped" row and one last upload. Driver thread only, except the upload's
// own thread (see on_power_off).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/platform/power_off_delay.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/sync/upload.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/oneshot.h"

namespace lumenwick::driver {

// The zone is looked up again when this many whole seconds passed since the last lookup.
inline constexpr std::int64_t kZoneCheckSeconds = 60;
// The heartbeat is written when this many whole seconds passed since the last one.
inline constexpr std::int64_t kHeartbeatSeconds = 30;
// Timed works this many whole seconds apart (or more) leave a gap to judge.
inline constexpr std::int64_t kGapSeconds = 121;
// An unexplained gap that covers this many whole seconds of the open window marks it unverified.
inline constexpr std::int64_t kUnverifiedSeconds = 120;
// How long power-off waits for the last upload.
inline constexpr std::chrono::seconds kShutdownSyncWait{2};
// The last upload's thread, as named where names are long enough (Linux keeps 15 bytes of it).
inline constexpr std::string_view kShutdownSyncThread = "lw-shutdown-sync";

// Judges the span from `from` to `to` that the driver did not watch: classifies it with the
// heartbeat record and the boot instant, and when it overlaps the open window writes a
// "monitoring_gap" row at `to` with the current zone's name, marking the window unverified when
// the span is unexplained and covers at least 120 s of it. A span that starts before the instant
// restart recovery already judged through starts there instead. Nothing for an empty span.
void handle_gap(time::Instant from, time::Instant to, LoopContext& ctx);

// Writes "tz_changed" {from, in_window, to} at `now`, stamped with the new zone, when the zones'
// names differ; nothing otherwise. A failed write is dropped.
void append_tz_changed_event(event_log::EventLog& log, time::Instant now,
                             const time::Zone& previous, const time::Zone& next, bool in_window);

// The body of the last upload's thread: its own connection to `events_db` and its own client,
// one upload of pending events (errors dropped), then `done` signalled, whatever happened, before
// the connection closes. Never throws.
void best_effort_sync_before_shutdown(sync::DeviceCredentials device,
                                      std::filesystem::path events_db, sync::ClientOptions options,
                                      std::shared_ptr<time::Clock> clock,
                                      util::OneShotSender<bool> done);

class GapSteps {
 public:
  // Once, after restart recovery: the zone and heartbeat timers count from `now`, and a hold on
  // power-off is taken for the run (kept until a power-off event is handled or the loop ends).
  void start(time::Instant now, LoopContext& ctx);

  // The timed work's share: `ctx.timed.previous` is the time of the previous timed work.
  void step(time::Instant now, LoopContext& ctx);

  // The first instant from `now` on at which step() does more than look at its timers: the zone
  // re-check or the heartbeat falling due. (The gap test follows the timed runs themselves; the
  // loop judges it at each one.)
  time::Instant quiet_until(time::Instant now) const;

  // A wake, before the state machine hears of it. Also restarts the timed-run schedule.
  void on_wake(time::Instant now, LoopContext& ctx);

  // The system announced power-off: the "agent_stopped" row and, with a device record stored,
  // one last upload on a thread of its own, waited for at most 2 s (the thread is then left to
  // finish alone); then the hold on power-off is let go. The loop goes on.
  void on_power_off(time::Instant now, LoopContext& ctx);

 private:
  std::optional<time::Instant> last_zone_check_;
  std::optional<time::Instant> last_heartbeat_;
  std::unique_ptr<platform::PowerOffDelay::Hold> power_off_hold_;
};

}  // namespace lumenwick::driver
