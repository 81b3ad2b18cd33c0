#pragma once
// The driver loop: what the driver thread owns for one run and the pass that it repeats.
// `pass()` runs one pass without sleeping, so tests drive the loop on a fake clock; `run()` is the
// driver thread's body (open the event log, the work before the first pass, then pass and sleep
// until the loop ends). Each concern of a pass is a step object of its own (windows, gaps, the
// service round, usage, notices, publication); the loop holds the pieces they share, lends them
// through a LoopContext and keeps only the order of the steps. Driver thread only.
//
// At rest a pass mostly finds nothing to do. Each pass that ran the timed work works out, from
// every step, the span of time in which another pass would change nothing, write nothing and
// send nothing (a step says until when it has nothing to do); the sleep after a pass tells
// whether any input the steps read from outside had a notice (the credentials file, the log's
// files, the system's zone). A pass in that span, after such a quiet sleep, with no system event
// or command queued and the foreground watch unchanged, is a quiet pass: it reads the clock,
// keeps the timed work's schedule, and ends. Most quiet passes compare that one reading with the
// earliest instant at which anything is due (the span's end, the timed work's next turn) and
// touch nothing else. The publication's own span is kept apart, since
// the status changes on its own every second of a countdown: once it ends inside the others, a
// quiet pass that runs the timed work publishes, as a full pass there would, and nothing else.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/config/config.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/gaps.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/driver/notices.h"
#include "lumenwick/driver/publication.h"
#include "lumenwick/driver/service_round.h"
#include "lumenwick/driver/usage_sampler.h"
#include "lumenwick/driver/windows.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/notice_set.h"

namespace lumenwick::driver {

// The timed work runs when at least this much time passed since its last run.
inline constexpr std::chrono::milliseconds kTimedWorkInterval{100};

inline constexpr std::string_view kEventsDbFile = "events.db";

class DriverLoop {
 public:
  enum class PassOutcome { Continue, Ended };

  explicit DriverLoop(LoopInputs inputs);
  DriverLoop(const DriverLoop&) = delete;
  DriverLoop& operator=(const DriverLoop&) = delete;

  // Opens the driver's own connection to "events.db" (on failure writes "Failed to open event
  // log: {}" and answers the error: the loop must not run), then the work before the first pass:
  // restart recovery, the first publication, the timers, the settings-sync status.
  std::expected<void, std::string> start();

  // One pass, without the sleep at its end.
  PassOutcome pass();

  // The driver thread's body: start, then pass and sleep until the loop ends. When start fails,
  // the system-event receiver is parked in its slot again. Never throws.
  void run();

  // The sleep between two passes (the pass interval), noticing on the way whether an input
  // changed: the pass after a sleep that noticed nothing may be a quiet one.
  void wait();

  // Replaces how the displayed streak is computed (before start()).
  void set_streak_source(StreakCounter source) {
    publication_.set_streak_counter(std::move(source));
  }

  // ---- what the loop holds (read by tests) ----
  const state_machine::State& state() const { return machine_.state(); }
  state_machine::StateMachine& machine() { return machine_; }
  const config::Config& config() const { return config_; }
  config::Config& config() { return config_; }
  const std::optional<std::string>& foreground_app() const { return intake_.foreground_app; }
  bool asleep() const { return intake_.asleep; }
  bool screen_locked() const { return intake_.screen_locked; }
  const time::Zone& zone() const { return zone_; }
  const WindowBook& window() const { return window_; }
  const GapBook& gap_book() const { return gap_book_; }
  WindowBook& window() { return window_; }
  std::optional<time::Instant> last_timed_run() const { return timed_.last; }
  const SyncTimers& timers() const { return service_.timers(); }
  const settings_sync::SyncState& sync_state() const { return settings_.sync_state; }
  const SettingsSyncBook& settings_sync() const { return settings_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::uint32_t displayed_streak() const { return publication_.displayed_streak(); }
  bool last_fall_pardoned() const { return publication_.last_fall_pardoned(); }
  std::uint64_t streak_computations() const { return publication_.streak_computations(); }
  // How many times the event-log rows were counted by the publications so far.
  std::uint64_t event_recounts() const { return publication_.event_recounts(); }
  // How many passes so far found nothing to do but perhaps publish, and ended at once.
  std::uint64_t quiet_passes() const { return quiet_passes_; }

  // Makes the next publication recompute the streak (the profile round does this).
  void invalidate_event_count() { publication_.invalidate_event_count(); }

 private:
  LoopContext context();

  // Handles one system event; true when it reached the state machine.
  bool handle_system_event(platform::SystemEvent event);
  // Handles one command; false when the loop ends (Stop).
  bool handle_command(DriverCommand command);
  void timed_work(time::Instant now);
  // Feeds one observation; a countdown that ran out gets its notice.
  void feed_and_notify(const state_machine::Observation& observation);

  // ---- at rest ----
  // Whether this pass may end at once (after publishing, when the status is due); keeps the
  // timed work's schedule when it does.
  bool quiet_pass();
  // The part of a quiet pass at or after the span's due instant (or before its start): the
  // span's end, the timed work's turn and the status; `due` moves on when the pass stays quiet.
  bool quiet_turn(time::Instant now);
  // After a pass that ran the timed work: the span in which the next passes are quiet.
  void settle_rest(LoopContext& ctx);
  // The first instant from `now` on at which a pass could do anything but publish, the inputs
  // staying as they are; `now` when it would do something at once or an input could change
  // unnoticed.
  time::Instant rest_horizon(time::Instant now, LoopContext& ctx);
  // Puts the inputs' notices in the set the sleep waits on (at start).
  void watch_inputs();

  PauseResult pause_today();
  void override_requested();
  void stop(DriverCommand::Stop& command);
  // The service refused this computer: the credentials go, the driver slot is emptied, the
  // system-event receiver is parked for a later pairing, the pages are told. The loop then ends.
  void unlink(std::string_view line);

  app::AppHandle app_;
  platform::SystemEventReceiver system_events_;
  CommandReceiver commands_;
  config::Config config_;
  std::filesystem::path data_dir_;
  SharedHandle shared_;
  DriverSlot driver_slot_;
  ReceiverSlot receiver_slot_;

  state_machine::StateMachine machine_;
  std::optional<event_log::EventLog> log_;
  time::Zone zone_;
  WindowBook window_;
  IntakeState intake_;
  TimedRun timed_;
  GapBook gap_book_;
  SettingsSyncBook settings_;
  bool publish_ = false;

  WindowSteps windows_;
  GapSteps gaps_;
  ServiceRound service_;
  UsageSampler usage_;
  Notices notices_;
  credentials::CredentialsFileCache credentials_file_;
  credentials::CredentialsWorker credentials_;
  Publication publication_;

  // What the passes at rest go by: the span worked out last, from what the foreground watch
  // said (when the span rests on it); within it, when the status is next due. A pass in
  // [`quiet_from`, `due`) has nothing to do at all and only compares the clock with them:
  // `quiet_from` is the later of the span's start and the last timed work, `due` the earlier of
  // the span's end and the timed work's next turn.
  struct RestSpan {
    time::Instant from{};
    time::Instant quiet_from{};
    time::Instant due{};
    time::Instant until{};
    time::Instant publish_at{};
    std::optional<std::uint64_t> foreground;
  };
  util::NoticeSet input_notices_;
  // Every input's notices reach the sleep; the zone's come through this descriptor.
  bool inputs_watched_ = false;
  int zone_notices_ = -1;
  std::optional<RestSpan> rest_;
  // The sleep since the span was worked out noticed nothing.
  bool rest_armed_ = false;
  std::uint64_t quiet_passes_ = 0;
};

}  // namespace lumenwick::driver
