#include "lumenwick/driver/publication.h"

#include <algorithm>
#include <utility>

#include "lumenwick/driver/night.h"
#include "lumenwick/driver/streak_series.h"

namespace lumenwick::driver {

std::optional<std::uint32_t> tray_streak(const std::filesystem::path& data_dir,
                                         event_log::EventLog& log, const time::Zone& zone,
                                         time::Instant now,
                                         std::optional<std::uint64_t> event_count,
                                         vevevovi::timeline::TimelineCache* cache,
                                         const std::optional<credentials::SessionCreds>& unsaved) {
  if (cache != nullptr) {
    auto timeline = cache->compute(log, now, event_count);
    if (!timeline) return std::nullopt;
    return current_streak(*timeline, streak_sources(data_dir, zone, now, unsaved));
  }
  auto inputs = streak_inputs(data_dir, log, zone, now, event_count);
  if (!inputs) return std::nullopt;
  if (unsaved) {
    auto sources = streak_sources(data_dir, zone, now, unsaved);
    inputs->server_nights = std::move(sources.server_nights);
    inputs->session_streak = std::move(sources.session_streak);
  }
  return merged_series(*inputs).current_days;
}

std::optional<std::uint32_t> Publication::compute_streak(time::Instant now, LoopContext& ctx,
                                                         std::optional<std::uint64_t> event_count) {
  ++streak_computations_;
  if (streak_counter_) return streak_counter_(ctx.log, ctx.data_dir, now);
  return tray_streak(ctx.data_dir, ctx.log, night::resolve_local_tz(*ctx.app.zones), now,
                     event_count, &timeline_cache_,
                     ctx.credentials ? ctx.credentials->unsaved_session()
                                     : std::optional<credentials::SessionCreds>());
}

void Publication::first(time::Instant now, LoopContext& ctx) {
  const auto creds = ctx.stored_credentials();
  const auto* session = creds && creds->session ? &*creds->session : nullptr;
  count_events(ctx);
  const auto counted =
      event_count_valid_ ? std::optional<std::uint64_t>(last_event_count_) : std::nullopt;
  if (auto streak = compute_streak(now, ctx, counted)) {
    displayed_streak_ = *streak;
  } else {
    displayed_streak_ = session ? session->streak_current_days : 0;
  }
  last_fall_pardoned_ = session ? session->last_fall_pardoned : false;
  publish(now, ctx);
}

void Publication::step(time::Instant now, LoopContext& ctx) {
  auto count = counter_.count(ctx.log);
  if (!(count && event_count_valid_ && *count == last_event_count_)) {
    const auto counted = count ? std::optional<std::uint64_t>(*count) : std::nullopt;
    if (auto streak = compute_streak(now, ctx, counted)) displayed_streak_ = *streak;
    last_event_count_ = count.value_or(0);
    event_count_valid_ = count.has_value();
  }
  publish(now, ctx);
}

void Publication::count_events(LoopContext& ctx) {
  auto count = counter_.count(ctx.log);
  event_count_valid_ = count.has_value();
  last_event_count_ = count.value_or(0);
}

void Publication::publish(time::Instant now, LoopContext& ctx) {
  const StatusInputs in{ctx.machine.state(), ctx.config, displayed_streak_, last_fall_pardoned_,
                        ctx.window.open.has_value()};
  (void)publish_state(*ctx.app.shell, ctx.shared, in, now, ctx.zone, &stored_config_);
  published_at_ = now;
}

bool Publication::rows_as_counted(LoopContext& ctx) {
  const auto count = counter_.count(ctx.log);
  return count && event_count_valid_ && *count == last_event_count_ && counter_.kept();
}

time::Instant Publication::republish(time::Instant now, LoopContext& ctx) {
  publish(now, ctx);
  return status_holds_from(now, ctx);
}

time::Instant Publication::status_holds_from(time::Instant now, const LoopContext& ctx) const {
  if (!published_at_ || !stored_config_ || !(*stored_config_ == ctx.config)) return now;
  const auto* shell = dynamic_cast<const ChangesOnlyShellPort*>(ctx.app.shell.get());
  if (shell == nullptr || !shell->settled()) return now;
  const StatusInputs in{ctx.machine.state(), ctx.config, displayed_streak_, last_fall_pardoned_,
                        ctx.window.open.has_value()};
  return std::max(now, status_holds_until(in, *published_at_, ctx.zone));
}

}  // namespace lumenwick::driver
