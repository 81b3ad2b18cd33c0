#include "lumenwick/driver/publication.h"

#include <string>
#include <utility>
#include <vector>

#include "lumenwick/vevevovi/timeline.h"

namespace lumenwick::driver {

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

void Publication::first(time::Instant now, LoopContext& ctx) {
  const auto creds = ctx.stored_credentials();
  const auto* session = creds && creds->session ? &*creds->session : nullptr;
  ++streak_computations_;
  if (auto streak = streak_source_ ? streak_source_(ctx.log, ctx.data_dir, now) : std::nullopt) {
    displayed_streak_ = *streak;
  } else {
    displayed_streak_ = session ? session->streak_current_days : 0;
  }
  last_fall_pardoned_ = session ? session->last_fall_pardoned : false;
  count_events(ctx);
  publish(now, ctx);
}

void Publication::step(time::Instant now, LoopContext& ctx) {
  auto count = ctx.log.count_events();
  if (!(count && event_count_valid_ && *count == last_event_count_)) {
    ++streak_computations_;
    if (streak_source_) {
      if (auto streak = streak_source_(ctx.log, ctx.data_dir, now)) displayed_streak_ = *streak;
    }
    last_event_count_ = count.value_or(0);
    event_count_valid_ = count.has_value();
  }
  publish(now, ctx);
}

void Publication::count_events(LoopContext& ctx) {
  auto count = ctx.log.count_events();
  event_count_valid_ = count.has_value();
  last_event_count_ = count.value_or(0);
}

void Publication::publish(time::Instant now, LoopContext& ctx) {
  const StatusInputs in{ctx.machine.state(), ctx.config, displayed_streak_, last_fall_pardoned_,
                        ctx.window.open.has_value()};
  (void)publish_state(*ctx.app.shell, ctx.shared, in, now, ctx.zone);
}

}  // namespace lumenwick::driver
