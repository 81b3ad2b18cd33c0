#include "lumenwick/driver/gaps.h"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/platform/system_clock.h"
#include "lumenwick/util/file.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::driver {

namespace {

// Linux keeps 15 bytes of a thread's name (16 with the terminating zero) and refuses a longer
// one outright; the name is cut to fit rather than dropped.
constexpr std::size_t kThreadNameBytes = 15;

void name_this_thread(std::string_view name) {
  const std::string fitted(name.substr(0, std::min(name.size(), kThreadNameBytes)));
  // A name the system will not take leaves the thread unnamed; it runs all the same.
  (void)pthread_setname_np(pthread_self(), fitted.c_str());
}

MonotonicMark mark_clocks(const time::Clock& clock) {
  const auto nonneg = [](std::chrono::nanoseconds d) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  };
  return MonotonicMark{.awake = nonneg(clock.awake()), .total = nonneg(clock.since_boot())};
}

// Whether the computer slept (a whole second or more) since `mark`.
bool slept_since(const MonotonicMark& mark, const time::Clock& clock) {
  const MonotonicMark now = mark_clocks(clock);
  const auto grew = [](std::uint64_t then, std::uint64_t later) {
    return later > then ? later - then : 0;
  };
  const std::uint64_t awake = grew(mark.awake, now.awake);
  const std::uint64_t total = grew(mark.total, now.total);
  return total > awake && (total - awake) >= 1'000'000'000ULL;
}

}  // namespace

void append_tz_changed_event(event_log::EventLog& log, time::Instant now,
                             const time::Zone& previous, const time::Zone& next, bool in_window) {
  if (previous.name() == next.name()) return;
  const nlohmann::json payload{{"from", std::string(previous.name())},
                               {"in_window", in_window},
                               {"to", std::string(next.name())}};
  (void)log.append_event("tz_changed", now, next.name(), payload);
}

void handle_gap(time::Instant from, time::Instant to, LoopContext& ctx) {
  // Restart recovery has already judged the time up to `judged_through` (the span since the
  // previous run, which the heartbeat read at start still reaches back into); judging it again
  // here would write a second row and a second mark for one gap, so only what lies after it is
  // judged, from the clocks of that instant (the sleep before it was counted there).
  const std::optional<AliveState>* since = &ctx.gaps.heartbeat;
  if (ctx.gaps.judged_through && from < ctx.gaps.judged_through->at) {
    from = ctx.gaps.judged_through->at;
    since = &ctx.gaps.judged_through;
  }
  if (to <= from) return;

  const GapVerdict verdict = classify_gap(from, to, *since, *ctx.app.clock, *ctx.app.system_clock);
  if (!ctx.window.open) return;
  const night::OpenWindow& window = *ctx.window.open;
  const std::int64_t overlap =
      whole_seconds(std::max(from, window.started_at), std::min(to, window.planned_end));
  if (overlap <= 0) return;

  (void)ctx.log.append_event("monitoring_gap", to, ctx.zone.name(),
                             monitoring_gap_payload(from, to, verdict.kind, verdict.slept_seconds));
  if (verdict.kind == GapKind::Unexplained && overlap >= kUnverifiedSeconds) {
    ctx.window.unverified = true;
  }
}

void best_effort_sync_before_shutdown(sync::DeviceCredentials device,
                                      std::filesystem::path events_db, sync::ClientOptions options,
                                      std::shared_ptr<time::Clock> clock,
                                      util::OneShotSender<bool> done) {
  std::optional<event_log::EventLog> log;
  try {
    if (util::is_valid_utf8(events_db.native())) {
      if (auto opened = event_log::EventLog::open(events_db)) log.emplace(std::move(*opened));
    }
    if (log && clock) {
      sync::SyncClient client(std::move(options));
      (void)sync::sync_pending(client, device, *log, *clock);
    }
  } catch (...) {
    // Nothing of this upload is looked at; the signal below still goes.
  }
  done.send(true);
  try {
    log.reset();
  } catch (...) {
  }
}

void GapSteps::start(time::Instant now, LoopContext& ctx) {
  last_zone_check_ = now;
  last_heartbeat_ = now;
  if (ctx.app.power_off_delay) power_off_hold_ = ctx.app.power_off_delay->take();
}

void GapSteps::step(time::Instant now, LoopContext& ctx) {
  // The zone first: what follows in this timed work already uses the new one.
  if (!last_zone_check_ || whole_seconds(*last_zone_check_, now) >= kZoneCheckSeconds) {
    last_zone_check_ = now;
    const time::Zone resolved = night::resolve_local_tz(*ctx.app.zones);
    append_tz_changed_event(ctx.log, now, ctx.zone, resolved, ctx.window.open.has_value());
    ctx.zone = resolved;
  }

  // The gap since the previous timed work, judged from the last heartbeat when there is one.
  if (whole_seconds(ctx.timed.previous, now) >= kGapSeconds) {
    handle_gap(ctx.gaps.heartbeat ? ctx.gaps.heartbeat->at : ctx.timed.previous, now, ctx);
    ctx.gaps.gap_test_judged = mark_clocks(*ctx.app.clock);
  }

  if (!last_heartbeat_ || whole_seconds(*last_heartbeat_, now) >= kHeartbeatSeconds) {
    last_heartbeat_ = now;
    AliveState alive = take_alive(now, *ctx.app.clock, *ctx.app.system_clock);
    // Replaced through a sibling file and a rename, never rewritten in place: a power-off in the
    // middle of the write must not leave a torn record that the next run cannot read. The record
    // counts as the heartbeat whether or not it reached the disk.
    (void)util::write_file_atomic(ctx.data_dir / kAliveFile, alive_json(alive));
    ctx.gaps.heartbeat = std::move(alive);
  }
}

time::Instant GapSteps::quiet_until(time::Instant now) const {
  if (!last_zone_check_ || !last_heartbeat_) return now;
  return std::max(now, std::min(*last_zone_check_ + std::chrono::seconds(kZoneCheckSeconds),
                                *last_heartbeat_ + std::chrono::seconds(kHeartbeatSeconds)));
}

void GapSteps::on_wake(time::Instant now, LoopContext& ctx) {
  last_zone_check_ = now;
  const time::Zone resolved = night::resolve_local_tz(*ctx.app.zones);
  append_tz_changed_event(ctx.log, now, ctx.zone, resolved, ctx.window.open.has_value());
  // The gap row is written before the new zone becomes the current one.
  const std::optional<time::Instant> from =
      ctx.gaps.heartbeat ? std::optional<time::Instant>(ctx.gaps.heartbeat->at) : ctx.timed.last;
  // A sleep that the gap test already judged (the process ran its timed work before this notice
  // came) is not judged again: since then the driver was watching, unless the clocks show that
  // the computer slept once more.
  const bool already_judged =
      ctx.gaps.gap_test_judged && !slept_since(*ctx.gaps.gap_test_judged, *ctx.app.clock);
  if (from && !already_judged) handle_gap(*from, now, ctx);
  ctx.gaps.gap_test_judged.reset();
  // The sleep is judged once: the next timed work counts from here.
  ctx.timed.last = now;
  ctx.zone = resolved;
}

void GapSteps::on_power_off(time::Instant now, LoopContext& ctx) {
  (void)ctx.log.append_event("agent_stopped", now, ctx.zone.name(),
                             nlohmann::json{{"reason", "os_shutdown"}});

  const auto creds = ctx.load_credentials();
  if (creds && creds->device) {
    sync::DeviceCredentials device{.device_id = creds->device->device_id,
                                   .device_token = creds->device->device_token,
                                   .base_url = creds->device->base_url};
    auto [done, finished] = util::oneshot<bool>();
    bool started = false;
    try {
      std::thread([device = std::move(device), events_db = ctx.data_dir / kEventsDbFile,
                   options = ctx.app.client_options, clock = ctx.app.clock,
                   done = std::move(done)]() mutable {
        try {
          name_this_thread(kShutdownSyncThread);
        } catch (...) {
        }
        best_effort_sync_before_shutdown(std::move(device), std::move(events_db),
                                         std::move(options), std::move(clock), std::move(done));
      }).detach();
      started = true;
    } catch (...) {
      // No thread, no upload; power-off goes on without it.
    }
    // The wait is real time on the monotonic clock; an upload still at work after it is left
    // behind and its outcome never looked at.
    if (started) (void)finished.recv_for(kShutdownSyncWait);
  }
  // Handled: the system may go on powering off.
  power_off_hold_.reset();
}

}  // namespace lumenwick::driver
