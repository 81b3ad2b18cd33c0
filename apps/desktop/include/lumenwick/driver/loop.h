#pragma once
// The driver loop: the state the driver thread owns for one run and the pass that it repeats.
// `pass()` runs one pass without sleeping, so tests drive the loop on a fake clock; `run()` is the
// driver thread's body (open the event log, the work before the first pass, then pass and sleep
// until the loop ends).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/settings_sync.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/time/local.h"

namespace lumenwick::driver {

// The timed work runs when at least this much time passed since its last run.
inline constexpr std::chrono::milliseconds kTimedWorkInterval{100};
// The period of the profile, nights and account-settings refresh.
inline constexpr std::chrono::seconds kProfileRefreshPeriod{900};

inline constexpr std::string_view kEventsDbFile = "events.db";
inline constexpr std::string_view kGraceStateFile = "grace_state.json";

// The streak shown in the status-bar title, or none when it cannot be computed.
using StreakSource = std::function<std::optional<std::uint32_t>(
    event_log::EventLog& log, const std::filesystem::path& data_dir, time::Instant now)>;

// The streak of the local event log alone (every row, in sequence order).
std::optional<std::uint32_t> local_log_streak(event_log::EventLog& log,
                                              const std::filesystem::path& data_dir,
                                              time::Instant now);

// When the service work of the loop last ran or is next due.
struct ServiceTimers {
  // The last profile refresh (with nights and account settings); none before the first one.
  std::optional<time::Instant> last_profile_refresh;
};

// Appends one row per domain event (no row for WindowOpened). `local_tz` is written on every row,
// each row's occurred_at is `clock`'s UTC now when it is appended; a failed append is dropped.
void process_events(const std::vector<state_machine::DomainEvent>& events, event_log::EventLog& log,
                    const time::Clock& clock, std::string_view local_tz,
                    const std::optional<date::year_month_day>& night);

// The row type and the payload (keys in alphabetical order) of one domain event; none for
// WindowOpened.
struct EventRowSpec {
  std::string type;
  nlohmann::json payload;
};
std::optional<EventRowSpec> row_for(const state_machine::DomainEvent& event,
                                    const std::optional<date::year_month_day>& night);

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

  // Replaces how the displayed streak is computed (before start()).
  void set_streak_source(StreakSource source) { streak_source_ = std::move(source); }

  // ---- what the loop holds (read by tests and by the other driver steps) ----
  const state_machine::State& state() const { return machine_.state(); }
  state_machine::StateMachine& machine() { return machine_; }
  const config::Config& config() const { return config_; }
  config::Config& config() { return config_; }
  const std::optional<std::string>& foreground_app() const { return foreground_app_; }
  bool asleep() const { return asleep_; }
  bool screen_locked() const { return screen_locked_; }
  const time::Zone& zone() const { return zone_; }
  std::uint32_t displayed_streak() const { return displayed_streak_; }
  bool last_fall_pardoned() const { return last_fall_pardoned_; }
  std::optional<time::Instant> last_timed_run() const { return last_timed_run_; }
  const ServiceTimers& timers() const { return timers_; }
  const settings_sync::SyncState& sync_state() const { return sync_state_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Number of streak computations so far.
  std::uint64_t streak_computations() const { return streak_computations_; }

  // The night of the open downtime window; none outside a window. Set by the window steps.
  const std::optional<date::year_month_day>& open_window_night() const {
    return open_window_night_;
  }
  void set_open_window_night(std::optional<date::year_month_day> night) {
    open_window_night_ = night;
  }

  // Makes the next publication recompute the streak (the profile refresh does this).
  void invalidate_event_count() { event_count_valid_ = false; }

 private:
  // ---- the steps of a pass ----
  // Handles one system event; true when it reached the state machine.
  bool handle_system_event(platform::SystemEvent event);
  // Handles one command; false when the loop ends (Stop).
  bool handle_command(DriverCommand command);
  void grace_file_step();
  void timed_work(time::Instant now);
  void publication_step();

  // ---- command handlers ----
  PauseResult handle_pause_request();
  void handle_override_request();
  TextReply apply_config_update(const DriverCommand::SetConfig& cmd);
  TextReply handle_set_usage_tracking(bool enabled);
  TextReply handle_set_idle_threshold(std::uint32_t seconds);
  void handle_stop(DriverCommand::Stop& cmd);

  // Feeds one observation and writes its rows; answers the events.
  std::vector<state_machine::DomainEvent> feed(const state_machine::Observation& observation);
  void publish();
  std::optional<credentials::StoredAllCreds> stored_credentials() const;

  // ---- steps that other parts of the driver fill in ----
  void recover_after_restart();
  void setup_service_timers(time::Instant now);
  void setup_settings_sync();
  void wake_steps(time::Instant now);
  void handle_agent_stopping(time::Instant now);
  void device_report();
  void recheck_time_zone(time::Instant now);
  void check_monitoring_gap(time::Instant previous_run, time::Instant now);
  void heartbeat(time::Instant now);
  void settings_sync_lock_expiry(time::Instant now);
  void suspension_and_daily_reset(time::Instant now);
  void window_close_and_open(time::Instant now);
  void sample_usage(time::Instant now);
  // False when the loop ends (the unlink path).
  bool service_timers(time::Instant now);
  void cutoff_reminders(time::Instant now);
  void send_violation_notice(const state_machine::ViolationPayload& violation);

  app::AppHandle app_;
  platform::SystemEventReceiver system_events_;
  CommandReceiver commands_;
  config::Config config_;
  std::filesystem::path data_dir_;
  SharedHandle shared_;
  DriverSlot driver_slot_;
  ReceiverSlot receiver_slot_;
  platform::IdleProbe idle_probe_;

  state_machine::StateMachine machine_;
  std::optional<event_log::EventLog> log_;
  std::optional<std::string> foreground_app_;
  bool asleep_ = false;
  bool screen_locked_ = false;
  time::Zone zone_;
  std::optional<time::Instant> last_timed_run_;
  bool publish_ = false;
  std::uint32_t displayed_streak_ = 0;
  std::uint64_t last_event_count_ = 0;
  bool event_count_valid_ = false;
  bool last_fall_pardoned_ = false;
  bool device_reported_ = false;
  bool was_in_grace_ = false;
  std::optional<date::year_month_day> open_window_night_;
  ServiceTimers timers_;
  settings_sync::SyncState sync_state_;
  std::optional<sync::SyncClient> client_;
  StreakSource streak_source_ = local_log_streak;
  std::uint64_t streak_computations_ = 0;
};

}  // namespace lumenwick::driver
