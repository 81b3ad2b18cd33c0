#include "lumenwick/driver/loop.h"

#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/driver/config_changes.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/util/overloaded.h"

namespace lumenwick::driver {

namespace sm = state_machine;

namespace {

template <class T>
bool contains_event(const std::vector<sm::DomainEvent>& events) {
  for (const auto& e : events) {
    if (e.is<T>()) return true;
  }
  return false;
}

// The configuration view the commands read is brought up to date before a configuration
// command is answered: a page that reads the configuration as soon as its change was accepted
// must see the change, not the view of the last publication (the pass's publication follows).
void show_config(LoopContext& ctx) {
  if (!ctx.shared) return;
  ConfigPayload view = config_to_payload(ctx.config);
  (void)ctx.shared->with([&](SharedState& s) { s.config = std::move(view); });
}

}  // namespace

DriverLoop::DriverLoop(LoopInputs in)
    : app_(std::move(in.app)),
      system_events_(std::move(in.system_events)),
      commands_(std::move(in.commands)),
      config_(std::move(in.config)),
      data_dir_(std::move(in.data_dir)),
      shared_(std::move(in.shared)),
      driver_slot_(std::move(in.driver_slot)),
      receiver_slot_(std::move(in.receiver_slot)),
      machine_(*app_.clock, *app_.zones),
      zone_(night::resolve_local_tz(*app_.zones)),
      intake_{.foreground_app = in.frontmost_app, .asleep = false, .screen_locked = false},
      windows_(std::move(in.frontmost_app)),
      usage_(std::move(in.idle_probe)),
      credentials_file_(credentials::credentials_path(data_dir_)),
      credentials_(credentials::CredentialsStore(app_.secrets),
                   credentials::credentials_path(data_dir_), app_.diagnostics,
                   app_.timings.secret_store_wait),
      publication_(data_dir_ / kEventsDbFile) {}

LoopContext DriverLoop::context() {
  return LoopContext{.app = app_,
                     .data_dir = data_dir_,
                     .config = config_,
                     .machine = machine_,
                     .log = *log_,
                     .zone = zone_,
                     .window = window_,
                     .intake = intake_,
                     .timed = timed_,
                     .gaps = gap_book_,
                     .settings = settings_,
                     .shared = shared_,
                     .credentials_file = &credentials_file_,
                     .credentials = &credentials_};
}

std::expected<void, std::string> DriverLoop::start() {
  auto log = event_log::EventLog::open(data_dir_ / kEventsDbFile);
  if (!log) {
    auto text = fmt::format("Failed to open event log: {}", log.error().to_string());
    app_.diagnostic(text);
    return std::unexpected(std::move(text));
  }
  log_.emplace(std::move(*log));
  auto ctx = context();

  service_.load(ctx);
  windows_.recover(ctx);
  gaps_.start(ctx.now(), ctx);
  publication_.first(ctx.now(), ctx);
  timed_.last = ctx.now();
  usage_.start(*timed_.last);
  service_.start(*timed_.last, ctx);
  watch_inputs();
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
    while (pass() == PassOutcome::Continue) wait();
  } catch (const std::exception& e) {
    app_.diagnostic(fmt::format("driver thread failed: {}", e.what()));
  } catch (...) {
    app_.diagnostic("driver thread failed");
  }
}

DriverLoop::PassOutcome DriverLoop::pass() {
  if (quiet_pass()) {
    ++quiet_passes_;
    return PassOutcome::Continue;
  }
  rest_.reset();
  rest_armed_ = false;
  auto ctx = context();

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
  windows_.grace_file(ctx.now(), ctx);

  // 3. At most one command.
  DriverCommand command;
  if (commands_.try_recv_into(command) == util::RecvStatus::Value) {
    publish_ = true;
    if (!handle_command(std::move(command))) return PassOutcome::Ended;
  }

  // 4. The device report, until it has been made.
  service_.device_report(ctx);

  // 5. The timed work, at most every 100 ms. A wall clock set back before the last one does not
  // hold it off until the clock reads that time again: it runs at once, and goes on from there.
  const auto now = ctx.now();
  const bool timed = !timed_.last || now < *timed_.last || now - *timed_.last >= kTimedWorkInterval;
  if (timed) timed_work(now);

  // 6.-8. On every pass.
  if (config_.usage_tracking_enabled) usage_.step(now, ctx);
  const auto round = service_.step(now, ctx, notices_);
  if (round.unlinked) {
    unlink(*round.unlinked);
    return PassOutcome::Ended;
  }
  if (round.recompute_streak) publication_.invalidate_event_count();
  publication_.take_profile_round(round.streak, round.last_fall_pardoned);
  if (round.publish) publish_ = true;
  if (auto creds = ctx.stored_credentials(); creds && creds->session) notices_.step(now, ctx);

  // 9.
  if (publish_) publication_.step(ctx.now(), ctx);
  if (timed) settle_rest(ctx);
  return PassOutcome::Continue;
}

bool DriverLoop::handle_system_event(platform::SystemEvent event) {
  using SE = platform::SystemEvent;
  auto ctx = context();
  // What every event updates, also on a paused night. Then: false for an event that does not
  // reach the state machine, true once it was fed.
  return std::visit(
      util::Overloaded{
          [&](const SE::AppActivated& a) {
            intake_.foreground_app = a.app.bundle_id;
            if (a.app.name && !a.app.name->empty() && *a.app.name != a.app.bundle_id) {
              (void)log_->upsert_app_name(a.app.bundle_id, *a.app.name, ctx.now());
            }
            if (config_.paused_today) return false;
            feed_and_notify(sm::Observation::AppForeground{a.app.bundle_id});
            return true;
          },
          [&](const SE::WillSleep&) {
            intake_.asleep = true;
            if (config_.paused_today) return false;
            feed_and_notify(sm::Observation::WillSleep{});
            return true;
          },
          [&](const SE::DidWake&) {
            intake_.asleep = false;
            if (config_.paused_today) return false;
            const auto now = ctx.now();
            gaps_.on_wake(now, ctx);
            service_.make_profile_due(now);
            feed_and_notify(sm::Observation::DidWake{});
            return true;
          },
          [&](const SE::ScreenDidLock&) {
            intake_.screen_locked = true;
            if (config_.paused_today) return false;
            feed_and_notify(sm::Observation::ScreenLocked{});
            return true;
          },
          [&](const SE::ScreenDidUnlock&) {
            intake_.screen_locked = false;
            if (config_.paused_today) return false;
            feed_and_notify(sm::Observation::ScreenUnlocked{});
            return true;
          },
          [&](const SE::AgentStarted&) {
            (void)log_->append_event("agent_started", ctx.now(), zone_.name(),
                                     nlohmann::json::object());
            return false;
          },
          [&](const SE::WillPowerOff&) {
            gaps_.on_power_off(ctx.now(), ctx);
            return false;
          },
      },
      event.value);
}

void DriverLoop::feed_and_notify(const sm::Observation& observation) {
  auto ctx = context();
  for (const auto& e : ctx.feed(observation)) {
    if (const auto* v = e.get_if<sm::DomainEvent::Violation>()) {
      service_.note_violation(ctx.now());
      notices_.violation(*v, ctx);
    }
  }
}

bool DriverLoop::handle_command(DriverCommand command) {
  using DC = DriverCommand;
  auto ctx = context();
  return std::visit(util::Overloaded{
                        [&](DC::RequestOverride&) {
                          override_requested();
                          return true;
                        },
                        [&](DC::RequestPauseToday& c) {
                          c.reply.send_or_drop(pause_today());
                          return true;
                        },
                        [&](DC::SetConfig& c) {
                          auto outcome = config_changes::set_config(c, ctx);
                          if (outcome.account_settings_changed) {
                            service_.mark_settings_dirty(ctx);
                            service_.make_profile_due(ctx.now());
                          }
                          show_config(ctx);
                          c.reply.send_or_drop(std::move(outcome.reply));
                          return true;
                        },
                        [&](DC::ApplyCatalog& c) {
                          auto reply = config_changes::apply_catalog(c.catalog, ctx);
                          show_config(ctx);
                          c.reply.send_or_drop(reply);
                          return true;
                        },
                        [&](DC::SetUsageTracking& c) {
                          auto reply = config_changes::set_usage_tracking(c, ctx);
                          show_config(ctx);
                          c.reply.send_or_drop(std::move(reply));
                          return true;
                        },
                        [&](DC::SetIdleThreshold& c) {
                          auto reply = config_changes::set_idle_threshold(c, ctx);
                          show_config(ctx);
                          c.reply.send_or_drop(std::move(reply));
                          return true;
                        },
                        [&](DC::Stop& c) {
                          stop(c);
                          return false;
                        },
                    },
                    command.value);
}

void DriverLoop::override_requested() {
  auto ctx = context();
  if (contains_event<sm::DomainEvent::OverrideUsed>(
          ctx.feed(sm::Observation::OverrideRequested{}))) {
    (void)save_config_to_disk(config_, data_dir_);
  }
}

PauseResult DriverLoop::pause_today() {
  auto ctx = context();
  const bool applied =
      contains_event<sm::DomainEvent::PauseUsed>(ctx.feed(sm::Observation::PauseRequested{}));
  if (applied) (void)save_config_to_disk(config_, data_dir_);
  return PauseResult{applied, pauses_remaining(config_)};
}

void DriverLoop::stop(DriverCommand::Stop& command) {
  clear_tray(*app_.shell);
  // A caller that does not take the receiver (it stopped waiting, or dropped its end unread)
  // gets nothing; the receiver is parked again instead of being lost, so a later pairing can
  // start a driver that still gets the system's events.
  command.reply.send(std::move(system_events_),
                     [slot = receiver_slot_](platform::SystemEventReceiver receiver) {
                       (void)fill_slot(slot, std::move(receiver));
                     });
}

void DriverLoop::unlink(std::string_view line) {
  auto ctx = context();
  app_.diagnostic(line);
  ctx.delete_credentials();
  // A command waiting on this driver holds the slot's lock until its wait runs out: this waits
  // for it.
  (void)take_slot(driver_slot_);
  (void)fill_slot(receiver_slot_, std::move(system_events_));
  clear_tray(*app_.shell);
  notices_.unlinked(ctx);
  (void)app_.shell->emit(kUnlinkedEvent, nlohmann::ordered_json(nullptr));
}

void DriverLoop::timed_work(time::Instant now) {
  auto ctx = context();
  timed_.previous = timed_.last.value_or(now);
  timed_.last = now;
  gaps_.step(now, ctx);
  service_.lock_expiry(now, ctx);
  windows_.step(now, ctx);
  if (!config_.paused_today) feed_and_notify(sm::Observation::Tick{now});
  publish_ = true;
}

}  // namespace lumenwick::driver
