#include "lumenwick/driver/loop.h"

#include <charconv>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/driver/night.h"
#include "lumenwick/json/write.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/util/file.h"
#include "lumenwick/vevevovi/timeline.h"

namespace lumenwick::driver {

namespace sm = state_machine;

namespace {

constexpr std::string_view kDowntimeRefusal =
    "Settings can't be changed during downtime -- try again during the day";

nlohmann::json night_json(const std::optional<date::year_month_day>& night) {
  return night ? nlohmann::json(time::format_date(*night)) : nlohmann::json(nullptr);
}

// An unsigned 32-bit decimal number: digits only, an optional leading "+", nothing around it.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_colon(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(':', start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

template <class T>
bool contains_event(const std::vector<sm::DomainEvent>& events) {
  for (const auto& e : events) {
    if (e.is<T>()) return true;
  }
  return false;
}

}  // namespace

// ---- rows -------------------------------------------------------------------------------------

std::optional<EventRowSpec> row_for(const sm::DomainEvent& event,
                                    const std::optional<date::year_month_day>& night) {
  using DE = sm::DomainEvent;
  struct V {
    const std::optional<date::year_month_day>& night;
    std::optional<EventRowSpec> operator()(const DE::WindowOpened&) const { return std::nullopt; }
    std::optional<EventRowSpec> operator()(const DE::WindowCompleted& e) const {
      return EventRowSpec{"window_completed",
                          {{"clean", e.clean},
                           {"ended", e.after_gap ? "after_gap" : "normal"},
                           {"locked_seconds", e.locked_seconds},
                           {"unverified", e.unverified}}};
    }
    std::optional<EventRowSpec> operator()(const DE::GraceStarted& e) const {
      return EventRowSpec{"grace_started",
                          {{"app_id", e.app_id}, {"grace_seconds_given", e.grace_seconds_given}}};
    }
    std::optional<EventRowSpec> operator()(const DE::GraceResolved&) const {
      return EventRowSpec{"grace_resolved", nlohmann::json::object()};
    }
    std::optional<EventRowSpec> operator()(const DE::Violation& e) const {
      return EventRowSpec{"violation",
                          {{"app_id", e.app_id},
                           {"foreground_seconds", e.foreground_seconds},
                           {"grace_seconds_given", e.grace_seconds_given},
                           {"window_start_local", e.window_start_local}}};
    }
    std::optional<EventRowSpec> operator()(const DE::OverrideUsed&) const {
      return EventRowSpec{"override_used", {{"night", night_json(night)}}};
    }
    std::optional<EventRowSpec> operator()(const DE::OverrideExpired&) const {
      return EventRowSpec{"override_expired", nlohmann::json::object()};
    }
    std::optional<EventRowSpec> operator()(const DE::PauseUsed&) const {
      return EventRowSpec{"pause_used", {{"night", night_json(night)}}};
    }
    std::optional<EventRowSpec> operator()(const DE::AgentStarted&) const {
      return EventRowSpec{"agent_started", nlohmann::json::object()};
    }
    std::optional<EventRowSpec> operator()(const DE::AgentStopped&) const {
      return EventRowSpec{"agent_stopped", nlohmann::json::object()};
    }
    std::optional<EventRowSpec> operator()(const DE::ConfigChanged&) const {
      return EventRowSpec{"config_changed", nlohmann::json::object()};
    }
  };
  return std::visit(V{night}, event.value);
}

void process_events(const std::vector<sm::DomainEvent>& events, event_log::EventLog& log,
                    const time::Clock& clock, std::string_view local_tz,
                    const std::optional<date::year_month_day>& night) {
  for (const auto& event : events) {
    auto row = row_for(event, night);
    if (!row) continue;
    (void)log.append_event(row->type, clock.now_utc(), local_tz, row->payload);
  }
}

// ---- streak -----------------------------------------------------------------------------------

std::optional<std::uint32_t> local_log_streak(event_log::EventLog& log,
                                              const std::filesystem::path& /*data_dir*/,
                                              time::Instant now) {
  auto stmt = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC");
  if (!stmt) return std::nullopt;
  auto events = event_log::collect_events(*stmt, now);
  if (!events) return std::nullopt;
  std::vector<vevevovi::EventRow> rows;
  rows.reserve(events->size());
  for (auto& e : *events) {
    vevevovi::EventRow row;
    row.type = std::move(e.type);
    row.local_tz = std::move(e.local_tz);
    row.payload = std::move(e.payload);
    row.device_key = "00000000-0000-0000-0000-000000000000";
    row.event_id = std::move(e.event_id);
    row.seq = static_cast<std::int64_t>(e.seq);
    row.occurred_at = e.occurred_at;
    rows.push_back(std::move(row));
  }
  const auto timeline = vevevovi::timeline::compute_streak_timeline(rows, {}, now);
  return timeline.current_days < 0 ? 0u : static_cast<std::uint32_t>(timeline.current_days);
}

// ---- the loop ---------------------------------------------------------------------------------

DriverLoop::DriverLoop(LoopInputs in)
    : app_(std::move(in.app)),
      system_events_(std::move(in.system_events)),
      commands_(std::move(in.commands)),
      config_(std::move(in.config)),
      data_dir_(std::move(in.data_dir)),
      shared_(std::move(in.shared)),
      driver_slot_(std::move(in.driver_slot)),
      receiver_slot_(std::move(in.receiver_slot)),
      idle_probe_(std::move(in.idle_probe)),
      machine_(*app_.clock, *app_.zones),
      foreground_app_(std::move(in.frontmost_app)),
      zone_(night::resolve_local_tz(*app_.zones)) {}

std::optional<credentials::StoredAllCreds> DriverLoop::stored_credentials() const {
  return credentials::CredentialsStore(app_.secrets)
      .load_without_tokens(credentials::credentials_path(data_dir_));
}

std::expected<void, std::string> DriverLoop::start() {
  auto log = event_log::EventLog::open(data_dir_ / kEventsDbFile);
  if (!log) {
    auto text = fmt::format("Failed to open event log: {}", log.error().to_string());
    app_.diagnostic(text);
    return std::unexpected(std::move(text));
  }
  log_.emplace(std::move(*log));

  recover_after_restart();

  // The first publication: the streak, the last-fall flag and the event count.
  const auto creds = stored_credentials();
  const auto* session = creds && creds->session ? &*creds->session : nullptr;
  const auto now = app_.clock->now_utc();
  ++streak_computations_;
  if (auto streak = streak_source_ ? streak_source_(*log_, data_dir_, now) : std::nullopt) {
    displayed_streak_ = *streak;
  } else {
    displayed_streak_ = session ? session->streak_current_days : 0;
  }
  last_fall_pardoned_ = session ? session->last_fall_pardoned : false;
  auto count = log_->count_events();
  event_count_valid_ = count.has_value();
  last_event_count_ = count.value_or(0);
  publish();

  last_timed_run_ = app_.clock->now_utc();
  setup_service_timers(*last_timed_run_);
  client_.emplace(app_.client_options);
  setup_settings_sync();
  return {};
}

void DriverLoop::run() {
  try {
    if (!start()) {
      // The loop never runs: the system-event receiver goes back to its slot rather than ending
      // with this thread, so a later start of a driver still gets the system's events.
      (void)fill_slot(receiver_slot_, std::move(system_events_));
      return;
    }
    while (pass() == PassOutcome::Continue) {
      app_.clock->sleep_for(app_.timings.pass_sleep);
    }
  } catch (const std::exception& e) {
    app_.diagnostic(fmt::format("driver thread failed: {}", e.what()));
  } catch (...) {
    app_.diagnostic("driver thread failed");
  }
}

DriverLoop::PassOutcome DriverLoop::pass() {
  // 1. System events: those that do not reach the state machine are drained at once; the first
  // one that does ends the intake for this pass.
  while (true) {
    platform::SystemEvent event;
    if (system_events_.try_recv_into(event) != util::RecvStatus::Value) {
      publish_ = false;
      break;
    }
    if (handle_system_event(std::move(event))) {
      publish_ = true;
      break;
    }
  }

  // 2. The grace file follows the state after the intake.
  grace_file_step();

  // 3. At most one command.
  DriverCommand command;
  if (commands_.try_recv_into(command) == util::RecvStatus::Value) {
    publish_ = true;
    if (!handle_command(std::move(command))) return PassOutcome::Ended;
  }

  // 4. The device report, until it has been made.
  device_report();

  // 5. The timed work, at most every 100 ms.
  const auto now = app_.clock->now_utc();
  if (!last_timed_run_ || now - *last_timed_run_ >= kTimedWorkInterval) timed_work(now);

  // 6.-8. On every pass.
  if (config_.usage_tracking_enabled) sample_usage(now);
  if (!service_timers(now)) return PassOutcome::Ended;
  if (auto creds = stored_credentials(); creds && creds->session) cutoff_reminders(now);

  // 9.
  if (publish_) publication_step();
  return PassOutcome::Continue;
}

bool DriverLoop::handle_system_event(platform::SystemEvent event) {
  using SE = platform::SystemEvent;
  // What every event updates, also on a paused night.
  if (const auto* a = event.get_if<SE::AppActivated>()) {
    foreground_app_ = a->app.bundle_id;
    if (a->app.name && !a->app.name->empty() && *a->app.name != a->app.bundle_id && log_) {
      (void)log_->upsert_app_name(a->app.bundle_id, *a->app.name, app_.clock->now_utc());
    }
  } else if (event.is<SE::WillSleep>()) {
    asleep_ = true;
  } else if (event.is<SE::DidWake>()) {
    asleep_ = false;
  } else if (event.is<SE::ScreenDidLock>()) {
    screen_locked_ = true;
  } else if (event.is<SE::ScreenDidUnlock>()) {
    screen_locked_ = false;
  }

  if (event.is<SE::AgentStarted>()) {
    if (log_) {
      (void)log_->append_event("agent_started", app_.clock->now_utc(), zone_.name(),
                               nlohmann::json::object());
    }
    return false;
  }
  if (event.is<SE::WillPowerOff>()) {
    handle_agent_stopping(app_.clock->now_utc());
    return false;
  }
  if (config_.paused_today) return false;

  std::optional<sm::Observation> observation;
  if (const auto* a = event.get_if<SE::AppActivated>()) {
    observation.emplace(sm::Observation::AppForeground{a->app.bundle_id});
  } else if (event.is<SE::WillSleep>()) {
    observation.emplace(sm::Observation::WillSleep{});
  } else if (event.is<SE::DidWake>()) {
    wake_steps(app_.clock->now_utc());
    observation.emplace(sm::Observation::DidWake{});
  } else if (event.is<SE::ScreenDidLock>()) {
    observation.emplace(sm::Observation::ScreenLocked{});
  } else if (event.is<SE::ScreenDidUnlock>()) {
    observation.emplace(sm::Observation::ScreenUnlocked{});
  }
  if (!observation) return false;
  auto events = feed(*observation);
  for (const auto& e : events) {
    if (const auto* v = e.get_if<sm::DomainEvent::Violation>()) send_violation_notice(*v);
  }
  return true;
}

std::vector<sm::DomainEvent> DriverLoop::feed(const sm::Observation& observation) {
  auto events = machine_.transition(observation, config_);
  if (log_) {
    const auto zone = night::resolve_local_tz(*app_.zones);
    process_events(events, *log_, *app_.clock, zone.name(), open_window_night_);
  }
  return events;
}

void DriverLoop::grace_file_step() {
  const auto* grace = machine_.state().get_if<sm::State::Grace>();
  const auto path = data_dir_ / kGraceStateFile;
  if (grace) {
    if (open_window_night_) {
      nlohmann::json file = {{"state", nlohmann::json(machine_.state().serialize())},
                             {"window_date", time::format_date(*open_window_night_)}};
      (void)util::write_file_via_tmp(path,
                                     json::write_compact(file));  // every pass: no flush to disk
    }
  } else if (was_in_grace_) {
    (void)util::remove_file(path);
  }
  was_in_grace_ = grace != nullptr;
}

bool DriverLoop::handle_command(DriverCommand command) {
  using DC = DriverCommand;
  if (std::holds_alternative<DC::RequestOverride>(command.value)) {
    handle_override_request();
  } else if (auto* p = std::get_if<DC::RequestPauseToday>(&command.value)) {
    p->reply.send_or_drop(handle_pause_request());
  } else if (auto* c = std::get_if<DC::SetConfig>(&command.value)) {
    c->reply.send_or_drop(apply_config_update(*c));
  } else if (auto* a = std::get_if<DC::ApplyCatalog>(&command.value)) {
    a->reply.send_or_drop(apply_catalog(config_, a->catalog.apps, data_dir_));
  } else if (auto* u = std::get_if<DC::SetUsageTracking>(&command.value)) {
    u->reply.send_or_drop(handle_set_usage_tracking(u->enabled));
  } else if (auto* i = std::get_if<DC::SetIdleThreshold>(&command.value)) {
    i->reply.send_or_drop(handle_set_idle_threshold(i->seconds));
  } else if (auto* s = std::get_if<DC::Stop>(&command.value)) {
    handle_stop(*s);
    return false;
  }
  return true;
}

void DriverLoop::handle_override_request() {
  auto events = feed(sm::Observation::OverrideRequested{});
  if (contains_event<sm::DomainEvent::OverrideUsed>(events)) {
    (void)save_config_to_disk(config_, data_dir_);
  }
}

PauseResult DriverLoop::handle_pause_request() {
  auto events = feed(sm::Observation::PauseRequested{});
  const bool applied = contains_event<sm::DomainEvent::PauseUsed>(events);
  if (applied) (void)save_config_to_disk(config_, data_dir_);
  return PauseResult{applied, pauses_remaining(config_)};
}

TextReply DriverLoop::apply_config_update(const DriverCommand::SetConfig& cmd) {
  const auto now = app_.clock->now_utc();
  // 1. Not during downtime (only the default window is consulted).
  if (open_window_night_ || night::is_in_window(now, zone_, config_.default_window)) {
    return std::unexpected(std::string(kDowntimeRefusal));
  }
  // 2. Two parts around ":" each.
  const auto start_parts = split_colon(cmd.downtime_start);
  const auto end_parts = split_colon(cmd.downtime_end);
  if (start_parts.size() != 2 || end_parts.size() != 2) {
    return std::unexpected(std::string("Invalid time format"));
  }
  // 3. Numbers, in this order.
  const auto start_hour = parse_u32(start_parts[0]);
  if (!start_hour) return std::unexpected(std::string("Invalid hour"));
  const auto start_minute = parse_u32(start_parts[1]);
  if (!start_minute) return std::unexpected(std::string("Invalid minute"));
  const auto end_hour = parse_u32(end_parts[0]);
  if (!end_hour) return std::unexpected(std::string("Invalid hour"));
  const auto end_minute = parse_u32(end_parts[1]);
  if (!end_minute) return std::unexpected(std::string("Invalid minute"));
  // 4. Ranges.
  if (*start_hour > 23 || *start_minute > 59 || *end_hour > 23 || *end_minute > 59) {
    return std::unexpected(std::string("Invalid time"));
  }
  // 5. Grace.
  if (cmd.grace_seconds < 60 || cmd.grace_seconds > 300) {
    return std::unexpected(std::string("Grace seconds must be between 60 and 300"));
  }
  // 6. The window rules, on a copy.
  const config::DailyWindow window{{*start_hour, *start_minute}, {*end_hour, *end_minute}};
  {
    config::Config candidate = config_;
    candidate.default_window = window;
    if (auto ok = candidate.validate_downtime_window(); !ok) {
      return std::unexpected(ok.error().to_string());
    }
  }
  // 7. The mode.
  config::Mode mode;
  if (cmd.mode == "Hardcore") {
    mode = config::Mode::Hardcore;
  } else if (cmd.mode == "Public" || cmd.mode == "Honor") {
    mode = config::Mode::Public;
  } else {
    return std::unexpected(
        fmt::format("Invalid mode: must be 'Hardcore' or 'Public', got '{}'", cmd.mode));
  }
  // 8. Change the running configuration.
  config_.default_window = window;
  config_.grace_seconds = cmd.grace_seconds;
  config_.mode = mode;
  config_.strict_mode = mode == config::Mode::Hardcore;
  // 9. Save.
  if (auto saved = save_config_to_disk(config_, data_dir_); !saved) {
    return std::unexpected(saved.error());
  }
  // 10. The row.
  if (log_) {
    (void)log_->append_event("config_changed", app_.clock->now_utc(), zone_.name(),
                             nlohmann::json::object());
  }
  // 11. With a session: the account settings are dirty and the service round is due now.
  if (auto creds = stored_credentials(); creds && creds->session) {
    sync_state_.dirty = true;
    settings_sync::save_sync_state(data_dir_, sync_state_);
    timers_.last_profile_refresh = now - kProfileRefreshPeriod;
  }
  return {};
}

TextReply DriverLoop::handle_set_usage_tracking(bool enabled) {
  config_.usage_tracking_enabled = enabled;
  return save_config_to_disk(config_, data_dir_);
}

TextReply DriverLoop::handle_set_idle_threshold(std::uint32_t seconds) {
  if (seconds < 60 || seconds > 600) {
    return std::unexpected(fmt::format(
        "Invalid idle threshold: {}",
        config::ConfigError::of(config::ConfigError::Kind::IdleThresholdOutOfRange).to_string()));
  }
  config_.idle_threshold_secs = seconds;
  return save_config_to_disk(config_, data_dir_);
}

void DriverLoop::handle_stop(DriverCommand::Stop& cmd) {
  clear_tray(*app_.shell);
  // A caller that does not take the receiver (it stopped waiting, or dropped its end unread)
  // gets nothing; the receiver is parked again instead of being lost, so a later pairing can
  // start a driver that still gets the system's events.
  cmd.reply.send(std::move(system_events_),
                 [slot = receiver_slot_](platform::SystemEventReceiver receiver) {
                   (void)fill_slot(slot, std::move(receiver));
                 });
}

void DriverLoop::timed_work(time::Instant now) {
  const auto previous = last_timed_run_.value_or(now);
  last_timed_run_ = now;
  recheck_time_zone(now);
  check_monitoring_gap(previous, now);
  heartbeat(now);
  settings_sync_lock_expiry(now);
  suspension_and_daily_reset(now);
  window_close_and_open(now);
  if (!config_.paused_today) {
    auto events = feed(sm::Observation::Tick{now});
    for (const auto& e : events) {
      if (const auto* v = e.get_if<sm::DomainEvent::Violation>()) send_violation_notice(*v);
    }
  }
  publish_ = true;
}

void DriverLoop::publication_step() {
  if (!log_) return;
  auto count = log_->count_events();
  if (!(count && event_count_valid_ && *count == last_event_count_)) {
    ++streak_computations_;
    if (streak_source_) {
      if (auto streak = streak_source_(*log_, data_dir_, app_.clock->now_utc())) {
        displayed_streak_ = *streak;
      }
    }
    last_event_count_ = count.value_or(0);
    event_count_valid_ = count.has_value();
  }
  publish();
}

void DriverLoop::publish() {
  const StatusInputs in{machine_.state(), config_, displayed_streak_, last_fall_pardoned_,
                        open_window_night_.has_value()};
  (void)publish_state(*app_.shell, shared_, in, app_.clock->now_utc(), zone_);
}

// ---- steps filled in by the window, gap, service, usage and notification work -----------------

// Restart recovery: resumes or closes a window a previous run left open and restores a running
// countdown. Nothing to do yet: the machine starts in Idle.
void DriverLoop::recover_after_restart() {}

// The service timers at start (the first event upload a minute later). Not wired yet.
void DriverLoop::setup_service_timers(time::Instant /*now*/) {}

// The settings-sync status at start: the stored sync state, the status published.
void DriverLoop::setup_settings_sync() {
  sync_state_ = settings_sync::load_sync_state(data_dir_);
  settings_sync::SettingsSyncPayload payload;
  if (shared_) {
    if (auto current = shared_->with([](SharedState& s) { return s.settings_sync; })) {
      payload = *current;
    }
  }
  publish_settings_sync(*app_.shell, shared_, payload);
}

// On a wake: the zone again, the gap since the last heartbeat, the timed run restarted, the
// profile refresh due at once.
void DriverLoop::wake_steps(time::Instant now) {
  // The zone is resolved first but becomes the current one only after the gap handling.
  const time::Zone resolved = night::resolve_local_tz(*app_.zones);
  last_timed_run_ = now;
  timers_.last_profile_refresh = now - kProfileRefreshPeriod;
  zone_ = resolved;
}

// Power-off: the "agent_stopped" row and the last upload. Not wired yet.
void DriverLoop::handle_agent_stopping(time::Instant /*now*/) {}

// Once per run, the device's name and version to the service. Not wired yet.
void DriverLoop::device_report() {
  if (device_reported_) return;
}

void DriverLoop::recheck_time_zone(time::Instant /*now*/) {}
void DriverLoop::check_monitoring_gap(time::Instant /*previous_run*/, time::Instant /*now*/) {}
void DriverLoop::heartbeat(time::Instant /*now*/) {}
void DriverLoop::settings_sync_lock_expiry(time::Instant /*now*/) {}
void DriverLoop::suspension_and_daily_reset(time::Instant /*now*/) {}
void DriverLoop::window_close_and_open(time::Instant /*now*/) {}
void DriverLoop::sample_usage(time::Instant /*now*/) {}
bool DriverLoop::service_timers(time::Instant /*now*/) { return true; }
void DriverLoop::cutoff_reminders(time::Instant /*now*/) {}
void DriverLoop::send_violation_notice(const sm::ViolationPayload& /*violation*/) {}

}  // namespace lumenwick::driver
