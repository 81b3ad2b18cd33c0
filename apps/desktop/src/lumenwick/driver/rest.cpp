// The driver loop at rest: the span in which a pass has nothing to do, and the quiet pass.

#include <algorithm>
#include <array>
#include <cstdint>

#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace lumenwick::driver {

void DriverLoop::watch_inputs() {
  // Each add is tried: one that fails leaves the set incomplete for good.
  const bool credentials = input_notices_.add(credentials_file_.notice_fd());
  const bool rows = input_notices_.add(publication_.rows_notice_fd());
  const auto zone = app_.zones->change_notices();
  const bool zones = zone && input_notices_.add(*zone);
  zone_notices_ = zone.value_or(-1);
  inputs_watched_ = credentials && rows && zones && input_notices_.complete();
}

void DriverLoop::wait() {
  const bool noticed = app_.clock->sleep_noticing(app_.timings.pass_sleep,
                                                  inputs_watched_ ? input_notices_.fd() : -1);
  rest_armed_ = rest_.has_value() && !noticed;
}

namespace {

// How far `to` lies after `from`, in nanoseconds, as an unsigned count: an instant before
// `from` lies farther than any after it, so one comparison tells whether `to` falls in a span
// that starts at `from`.
std::uint64_t distance(time::Instant from, time::Instant to) {
  return static_cast<std::uint64_t>(to.time_since_epoch().count()) -
         static_cast<std::uint64_t>(from.time_since_epoch().count());
}

}  // namespace

bool DriverLoop::quiet_pass() {
  if (!rest_armed_ || !rest_) return false;
  if (system_events_.has_queued() || commands_.has_queued()) return false;
  if (rest_->foreground && app_.foreground_watch.generation() != *rest_->foreground) return false;
  const time::Instant now = app_.clock->now_utc();
  // Before the span's due instant nothing at all is to be done; a clock set back before the
  // span's start or the last timed work falls outside too.
  if (distance(rest_->quiet_from, now) < distance(rest_->quiet_from, rest_->due)) return true;
  return quiet_turn(now);
}

bool DriverLoop::quiet_turn(time::Instant now) {
  // A clock set back before the last timed work makes it due at once (a full pass runs it).
  if (!timed_.last || now < rest_->from || now < *timed_.last || now >= rest_->until) return false;
  // A timed work that falls due would find nothing to do but publish; its schedule goes on all
  // the same, and the gap test that judges the time since the previous one is judged here as
  // there.
  if (now - *timed_.last >= kTimedWorkInterval) {
    if (whole_seconds(*timed_.last, now) >= kGapSeconds) return false;
    timed_.previous = *timed_.last;
    timed_.last = now;
    if (now >= rest_->publish_at) {
      auto ctx = context();
      rest_->publish_at = publication_.republish(now, ctx);
    }
  }
  rest_->quiet_from = std::max(rest_->from, *timed_.last);
  rest_->due = std::min(rest_->until, *timed_.last + kTimedWorkInterval);
  return true;
}

void DriverLoop::settle_rest(LoopContext& ctx) {
  if (!inputs_watched_) return;
  const time::Instant now = ctx.now();
  RestSpan span{.from = now,
                .quiet_from = now,
                .due = now,
                .until = now,
                .publish_at = now,
                .foreground = std::nullopt};
  // The watch is read before the window steps look at it: a change in between is a change since.
  if (window_.open && !window_.open->unverified) {
    span.foreground = app_.foreground_watch.generation();
  }
  span.until = rest_horizon(now, ctx);
  if (span.until <= now || !publication_.rows_as_counted(ctx)) return;
  span.publish_at = publication_.status_holds_from(now, ctx);
  if (timed_.last) {
    span.quiet_from = std::max(now, *timed_.last);
    // A pass that took longer than the timed work's interval leaves the work due at once: the
    // span in which nothing at all is to be done is then empty, never one that wraps round.
    span.due = std::max(span.quiet_from, std::min(span.until, *timed_.last + kTimedWorkInterval));
  }
  rest_ = span;
}

time::Instant DriverLoop::rest_horizon(time::Instant now, LoopContext& ctx) {
  // The inputs from outside are looked at first, so that what they hold now is what the steps
  // below decide on, and any change after this look is a notice the sleep will report.
  const auto creds = ctx.stored_credentials();
  const time::Zone system_zone = night::resolve_local_tz(*app_.zones);
  if (!credentials_file_.kept() || app_.zones->change_notices() != zone_notices_) return now;

  time::Instant until = time::Instant::max();
  const auto sooner = [&until](time::Instant t) { until = std::min(until, t); };
  sooner(windows_.quiet_until(now, ctx));
  sooner(gaps_.quiet_until(now));
  sooner(service_.quiet_until(now, ctx));
  if (!config_.paused_today) {
    sooner(state_machine::tick_quiet_until(machine_.state(), config_, now));
    // Every transition first looks whether a new local month began, in the system's zone.
    if (time::month_key(system_zone.local_date(now)) != config_.last_month_key) return now;
    constexpr std::array<std::uint32_t, 1> kMidnight{0};
    sooner(time::next_local_mark(system_zone, now, kMidnight));
  }
  if (config_.usage_tracking_enabled) sooner(usage_.quiet_until(now));
  if (creds && creds->session) sooner(notices_.quiet_until(now, ctx));
  return std::max(until, now);
}

}  // namespace lumenwick::driver
