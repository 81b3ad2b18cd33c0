#include "lumenwick/driver/windows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/service_round.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/platform/system_clock.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/file.h"

namespace lumenwick::driver {

namespace sm = state_machine;

namespace {

// The statements of restart recovery, exactly as they run.
constexpr std::string_view kLastWindowStartedSql =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events\n"
    "             WHERE type = 'window_started' ORDER BY seq DESC LIMIT 1";
constexpr std::string_view kCompletedAfterSql =
    "SELECT EXISTS(SELECT 1 FROM events WHERE type = 'window_completed' AND seq > ?1)";
constexpr std::string_view kNewestEventSql =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq DESC "
    "LIMIT 1";
constexpr std::string_view kNewestUsageHourSql = "SELECT MAX(hour_start_utc) FROM app_usage_hourly";
constexpr std::string_view kEventsAfterSql =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events WHERE seq > ?1 ORDER "
    "BY seq ASC";

// A usage hour was being counted for up to an hour after its start.
constexpr std::chrono::seconds kUsageHour{3600};
// An unexplained gap this long inside a window leaves the window unverified.
constexpr std::int64_t kUnverifiedGapSeconds = 120;

time::Zone zone_or_utc(std::string_view name) {
  auto zone = time::Zone::find(name);
  return zone ? *zone : time::Zone::utc();
}

// The newest "window_started" row when no "window_completed" follows it; none also when either
// query fails.
std::optional<event_log::Event> dangling_window(event_log::EventLog& log, time::Instant now) {
  auto last = log.connection().prepare(kLastWindowStartedSql);
  if (!last) return std::nullopt;
  auto row = event_log::first_event(*last, now);
  if (!row) return std::nullopt;
  auto completed = log.connection().prepare(kCompletedAfterSql);
  if (!completed || !completed->bind_int64(1, static_cast<std::int64_t>(row->seq))) {
    return std::nullopt;
  }
  auto stepped = completed->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto exists = completed->column_int64(0);
  if (!exists || *exists != 0) return std::nullopt;
  return std::move(*row);
}

// When the window started at row `seq` fell: the time of the first "violation" row after it.
// None when there is none, or when the rows cannot be read.
std::optional<time::Instant> fell_at(event_log::EventLog& log, std::uint64_t seq,
                                     time::Instant now) {
  auto stmt = log.connection().prepare(kEventsAfterSql);
  if (!stmt || !stmt->bind_int64(1, static_cast<std::int64_t>(seq))) return std::nullopt;
  auto rows = event_log::collect_events(*stmt, now);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.type == "violation") return row.occurred_at;
  }
  return std::nullopt;
}

bool is_no_rows(const event_log::EventLogError& error) {
  const auto* db = error.database_error();
  return db && db->kind == event_log::SqliteError::Kind::QueryReturnedNoRows;
}

// When the previous run was last seen at work: the newest row, or the end of the newest usage
// hour, whichever is later. None when neither exists or either query fails.
std::optional<time::Instant> last_seen(event_log::EventLog& log, time::Instant now) {
  std::optional<time::Instant> seen;
  auto newest = log.connection().prepare(kNewestEventSql);
  if (!newest) return std::nullopt;
  if (auto row = event_log::first_event(*newest, now)) {
    seen = row->occurred_at;
  } else if (!is_no_rows(row.error())) {
    return std::nullopt;
  }

  auto usage = log.connection().prepare(kNewestUsageHourSql);
  if (!usage) return std::nullopt;
  auto stepped = usage->step();
  if (!stepped) return std::nullopt;
  if (*stepped) {
    auto type = usage->column_type(0);
    if (!type) return std::nullopt;
    if (*type != event_log::ColumnType::Null) {
      auto text = usage->column_text(0);
      if (!text) return std::nullopt;
      if (const auto hour = time::parse_rfc3339(*text)) {
        const time::Instant hour_end = *hour + kUsageHour;
        seen = seen ? std::max(*seen, hour_end) : hour_end;
      }
    }
  }
  return seen;
}

// The data of the window a restart finds open: from the file when it is the same window, else
// from its "window_started" row.
struct RecoveredWindow {
  date::year_month_day night;
  time::Instant started_at;
  time::Instant planned_end;
  time::Zone zone = time::Zone::utc();
  bool unobserved = false;
};

RecoveredWindow recovered_window(const event_log::Event& row,
                                 const std::optional<night::OpenWindow>& file_window,
                                 const config::DailyWindow& window) {
  RecoveredWindow out;
  if (file_window && file_window->started_at == row.occurred_at) {
    out.unobserved = file_window->unverified;
    out.night = file_window->night;
    out.started_at = file_window->started_at;
    out.planned_end = file_window->planned_end;
    out.zone = zone_or_utc(file_window->tz);
  } else {
    out.zone = zone_or_utc(row.local_tz);
    out.started_at = row.occurred_at;
    out.night = night::night_for(out.started_at, out.zone, window);
    out.planned_end = night::planned_end_for(out.night, out.zone, window);
  }
  return out;
}

// Judges the time since the previous run: a gap that overlaps the window is logged, and an
// unexplained one long enough leaves the window unverified. The gap steps of this run start after
// this span, so it is never judged twice.
void judge_restart_gap(const event_log::Event& row, const RecoveredWindow& w, time::Instant now,
                       LoopContext& ctx) {
  const bool has_planned_end = row.payload.is_object() && row.payload.contains("planned_end");
  std::optional<GapVerdict> verdict;
  time::Instant from;
  if (ctx.gaps.heartbeat) {
    from = ctx.gaps.heartbeat->at;
    verdict = classify_gap(from, now, ctx.gaps.heartbeat, *ctx.app.clock, *ctx.app.system_clock);
  } else {
    const auto seen = last_seen(ctx.log, now);
    from = seen ? std::max(*seen, w.started_at) : w.started_at;
    if (ctx.app.system_clock->boot_or_session_start() > from) {
      verdict = GapVerdict{.kind = GapKind::PoweredOff, .slept_seconds = 0};
    } else if (has_planned_end) {
      verdict = GapVerdict{.kind = GapKind::Unexplained, .slept_seconds = 0};
    }
  }
  ctx.gaps.judged_through = take_alive(now, *ctx.app.clock, *ctx.app.system_clock);
  if (!verdict) return;
  const std::int64_t overlap =
      whole_seconds(std::max(from, w.started_at), std::min(now, w.planned_end));
  if (overlap > 0) {
    (void)ctx.log.append_event(
        "monitoring_gap", now, ctx.zone.name(),
        monitoring_gap_payload(from, now, verdict->kind, verdict->slept_seconds));
    ctx.window.unverified =
        verdict->kind == GapKind::Unexplained && overlap >= kUnverifiedGapSeconds;
  }
}

}  // namespace

WindowSteps::WindowSteps(std::optional<std::string> startup_app)
    : startup_app_(std::move(startup_app)) {}

// ---- restart recovery ----

void WindowSteps::recover(LoopContext& ctx) {
  ctx.zone = night::resolve_local_tz(*ctx.app.zones);
  ctx.gaps.heartbeat = read_alive(ctx.data_dir);
  const auto file_window = night::read_open_window(ctx.data_dir);
  night_state_ = night::read_night_state(ctx.data_dir);
  ctx.window.unverified = false;

  const time::Instant now = ctx.now();
  if (const auto row = dangling_window(ctx.log, now)) {
    recover_window(*row, file_window, now, ctx);
  } else if (file_window) {
    (void)night::clear_open_window(ctx.data_dir);
  }

  restore_countdown(ctx);
  first_pass_ = ctx.window.open ? FirstPass::Resumed : FirstPass::Fresh;
  was_in_grace_ = ctx.machine.state().is<sm::State::Grace>();
  previous_date_ = ctx.zone.local_date(ctx.now());
}

void WindowSteps::recover_window(const event_log::Event& row,
                                 const std::optional<night::OpenWindow>& file_window,
                                 time::Instant now, LoopContext& ctx) {
  const RecoveredWindow recovered = recovered_window(row, file_window, ctx.config.default_window);
  judge_restart_gap(row, recovered, now, ctx);
  const auto& [night, started_at, planned_end, zone, unobserved] = recovered;

  // A window that nobody could watch before the restart stays marked.
  ctx.window.unverified = ctx.window.unverified || unobserved;

  const auto fell = fell_at(ctx.log, row.seq, now);
  if (now < planned_end) {
    ctx.app.diagnostic(kResumingWindowLine);
    const night::OpenWindow open{night, started_at, planned_end, std::string(zone.name()),
                                 unobserved};
    (void)night::save_open_window(open, ctx.data_dir);
    ctx.window.open = open;
    mark_if_unobserved(ctx);
    night_state_.last_night_started = night;
    night_state_.previous_planned_end = planned_end;
    (void)night::save_night_state(night_state_, ctx.data_dir);
    // A window that already fell resumes fallen, so a restart cannot turn the fall into a clean
    // night at its close.
    if (fell) {
      ctx.machine.set_state(sm::State::Violation{.violation_at = *fell});
    } else {
      ctx.machine.set_state(sm::State::Monitoring{});
    }
    feed_startup_app(ctx);
    return;
  }

  ctx.app.diagnostic(kClosingWindowLine);
  (void)ctx.log.append_event("window_completed", now, ctx.zone.name(),
                             nlohmann::json{{"clean", !fell.has_value()},
                                            {"ended", "after_gap"},
                                            {"locked_seconds", 0},
                                            {"unverified", ctx.window.unverified}});
  night_state_.last_night_started = night;
  on_window_closed({.planned_end = planned_end, .closed_at = now}, ctx);
  ctx.window.open.reset();
  ctx.window.unverified = false;
}

void WindowSteps::restore_countdown(LoopContext& ctx) {
  const time::Instant now = ctx.now();
  const auto& window = ctx.config.default_window;
  const date::year_month_day night =
      ctx.window.open ? ctx.window.open->night : night::night_for(now, ctx.zone, window);
  const bool inside = ctx.window.open.has_value() || night::is_in_window(now, ctx.zone, window);

  // A file that cannot be used at all is left as it is.
  const auto path = ctx.data_dir / kGraceStateFile;
  const auto text = util::read_file(path);
  if (!text) return;
  const auto file = json::parse_any(*text);
  if (!file || !file->is_object()) return;
  const auto date_entry = file->find("window_date");
  const auto state_entry = file->find("state");
  if (date_entry == file->end() || state_entry == file->end() || !date_entry->is_string()) return;
  const auto window_date = time::parse_date(date_entry->get<std::string>());
  if (!window_date) return;
  auto state = json::parse_value(*state_entry, sm::State::deserialize);
  if (!state) return;

  // A window that already fell keeps its violation: a countdown saved before the fall is stale.
  if (*window_date == night && inside && state->is<sm::State::Grace>() &&
      !ctx.machine.state().is<sm::State::Violation>()) {
    ctx.app.diagnostic(kResumingGraceLine);
    ctx.machine.set_state(std::move(*state));
    return;
  }
  (void)util::remove_file(path);
}

// ---- every pass ----

date::year_month_day WindowSteps::grace_night(time::Instant now, const LoopContext& ctx) const {
  return ctx.window.open ? ctx.window.open->night
                         : night::night_for(now, ctx.zone, ctx.config.default_window);
}

void WindowSteps::grace_file(time::Instant now, LoopContext& ctx) {
  const auto& state = ctx.machine.state();
  const bool in_grace = state.is<sm::State::Grace>();
  if (in_grace) {
    const date::year_month_day night = grace_night(now, ctx);
    // The countdown's record changes only with its state: written once per change, not at
    // every pass.
    if (grace_written_ && grace_written_from_ && grace_written_from_->first == state &&
        grace_written_from_->second == night) {
      was_in_grace_ = true;
      return;
    }
    const nlohmann::json file = {{"state", nlohmann::json(state.serialize())},
                                 {"window_date", time::format_date(night)}};
    auto text = json::write_compact(file);
    if (text != grace_written_) {
      if (util::write_file_atomic(ctx.data_dir / kGraceStateFile, text)) {
        grace_written_ = std::move(text);
      } else {
        grace_written_.reset();
      }
    }
    if (grace_written_) {
      grace_written_from_.emplace(state, night);
    } else {
      grace_written_from_.reset();
    }
  } else if (was_in_grace_) {
    (void)util::remove_file(ctx.data_dir / kGraceStateFile);
    grace_written_.reset();
    grace_written_from_.reset();
  }
  was_in_grace_ = in_grace;
}

// ---- the timed work ----

void WindowSteps::step(time::Instant now, LoopContext& ctx) {
  // Whether monitoring is suspended counts as it stood when the step began: a window that
  // closes now may apply a pending list of watched applications, which counts from the next
  // step. It is read only when a window closes or would open, since it reads the whole list.
  std::optional<bool> suspended;
  if (ctx.window.open && now >= ctx.window.open->planned_end) {
    suspended = monitoring_suspended(ctx.config);
  }
  reset_daily_pause(now, ctx);
  close_window(now, ctx);
  open_window(now, ctx, suspended);
  mark_if_unobserved(ctx);
  first_pass_ = FirstPass::Spent;
}

time::Instant WindowSteps::quiet_until(time::Instant now, const LoopContext& ctx) const {
  if (first_pass_ != FirstPass::Spent) return now;
  // The grace file: written for this state and night, or gone with the countdown.
  const auto& state = ctx.machine.state();
  if (state.is<sm::State::Grace>()) {
    if (!grace_written_ || !grace_written_from_ || !(grace_written_from_->first == state) ||
        grace_written_from_->second != grace_night(now, ctx)) {
      return now;
    }
  } else if (was_in_grace_) {
    return now;
  }
  // The date the daily pause reset compares with is today's.
  const auto& window = ctx.config.default_window;
  if (!previous_date_ || *previous_date_ != ctx.zone.local_date(now)) return now;

  // Everything else here reads the local date and time of day against the window's times.
  const std::array<std::uint32_t, 3> marks{0, window.start.seconds_after_midnight(),
                                           window.end.seconds_after_midnight()};
  time::Instant until = time::next_local_mark(ctx.zone, now, marks);
  if (const auto& open = ctx.window.open) {
    if (now >= open->planned_end) return now;
    until = std::min(until, open->planned_end);
    if (!open->unverified && ctx.app.foreground_watch.unobservable_reason()) return now;
    return until;
  }
  const auto& wait_until = night_state_.previous_planned_end;
  const bool waiting = wait_until && now < *wait_until;
  if (waiting) {
    until = std::min(until, *wait_until);
  } else if (night::is_in_window(now, ctx.zone, window) &&
             night_state_.last_night_started != night::night_for(now, ctx.zone, window) &&
             !monitoring_suspended(ctx.config)) {
    return now;
  }
  return until;
}

void WindowSteps::mark_if_unobserved(LoopContext& ctx) {
  if (!ctx.window.open || ctx.window.open->unverified) return;
  const auto reason = ctx.app.foreground_watch.unobservable_reason();
  if (!reason) return;
  ctx.window.unverified = true;
  ctx.window.open->unverified = true;
  (void)night::save_open_window(*ctx.window.open, ctx.data_dir);
  ctx.app.diagnostic(std::string(kUnobservedWindowLine) + *reason);
}

void WindowSteps::reset_daily_pause(time::Instant now, LoopContext& ctx) {
  const date::year_month_day today = ctx.zone.local_date(now);
  if (ctx.config.paused_today && previous_date_ && today != *previous_date_ &&
      !night::is_in_window(now, ctx.zone, ctx.config.default_window)) {
    ctx.config.paused_today = false;
    (void)save_config_to_disk(ctx.config, ctx.data_dir);
  }
  previous_date_ = today;
}

void WindowSteps::close_window(time::Instant now, LoopContext& ctx) {
  if (!ctx.window.open || now < ctx.window.open->planned_end) return;
  const time::Instant planned_end = ctx.window.open->planned_end;
  (void)ctx.feed(
      sm::Observation::WindowClosed{.unverified = ctx.window.unverified, .after_gap = false});
  on_window_closed({.planned_end = planned_end, .closed_at = now}, ctx);
  ctx.window.open.reset();
  ctx.window.unverified = false;
}

void WindowSteps::open_window(time::Instant now, LoopContext& ctx, std::optional<bool> suspended) {
  const auto& window = ctx.config.default_window;
  if (ctx.window.open || !night::is_in_window(now, ctx.zone, window)) return;
  if (night_state_.previous_planned_end && now < *night_state_.previous_planned_end) return;
  const date::year_month_day night = night::night_for(now, ctx.zone, window);
  if (night_state_.last_night_started == night) return;
  if (suspended ? *suspended : monitoring_suspended(ctx.config)) return;

  const time::Instant planned_end = night::planned_end_for(night, ctx.zone, window);
  const std::string window_text =
      fmt::format("{}-{}", window.start.to_string(), window.end.to_string());
  (void)ctx.log.append_event("window_started", now, ctx.zone.name(),
                             nlohmann::json{{"night", time::format_date(night)},
                                            {"planned_end", time::rfc3339_offset(planned_end)},
                                            {"window", window_text}});
  const night::OpenWindow open{night, now, planned_end, std::string(ctx.zone.name())};
  (void)night::save_open_window(open, ctx.data_dir);
  night_state_.last_night_started = night;
  (void)night::save_night_state(night_state_, ctx.data_dir);
  ctx.window.open = open;
  ctx.window.unverified = false;
  (void)ctx.feed(sm::Observation::WindowOpened{});
  // A driver that starts inside the window sees the application already in front.
  if (first_pass_ == FirstPass::Fresh) feed_startup_app(ctx);
}

void WindowSteps::on_window_closed(const ClosedWindow& closed, LoopContext& ctx) {
  ctx.config.paused_today = false;
  (void)save_config_to_disk(ctx.config, ctx.data_dir);
  (void)night::clear_open_window(ctx.data_dir);
  night_state_.previous_planned_end = closed.planned_end;
  (void)night::save_night_state(night_state_, ctx.data_dir);
  apply_pending_at_window_end(closed.closed_at, ctx);
}

void WindowSteps::feed_startup_app(LoopContext& ctx) {
  if (!startup_app_ || startup_app_->empty()) return;
  std::string app = std::move(*startup_app_);
  startup_app_.reset();
  (void)ctx.feed(sm::Observation::AppForeground{std::move(app)});
}

}  // namespace lumenwick::driver
