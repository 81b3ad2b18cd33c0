#include "lumenwick/driver/usage_sampler.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "lumenwick/event_log/sqlite.h"
#include "lumenwick/usage/usage.h"
#include "lumenwick/usage/usage_categories.h"

namespace lumenwick::driver {

namespace {

// Adds a sample's seconds to the row of its hour and application in one statement: a new row
// starts at the seconds, an existing one grows (never past an hour), takes the current zone and
// is due for upload again.
constexpr std::string_view kUpsertUsageHour =
    R"(INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced)
             VALUES (?1, ?2, ?3, MIN(3600, ?4), 0)
             ON CONFLICT(hour_start_utc, app_id) DO UPDATE SET
               active_seconds = MIN(3600, app_usage_hourly.active_seconds + ?4),
               local_tz = excluded.local_tz,
               synced = 0)";

// Whose time a bucket is: the application in front, and the zone the time was spent in.
struct BucketOwner {
  std::string_view app_id;
  std::string_view zone;
};

// Adds one bucket to its hourly row; the database's error when the statement fails.
event_log::SqliteResult<void> record_bucket(event_log::Database& db, const usage::HourBucket& b,
                                            const BucketOwner& owner) {
  auto stmt = db.prepare(kUpsertUsageHour);
  if (!stmt) return std::unexpected(stmt.error());
  const std::string hour = event_log::utc_rfc3339_z(b.hour_start);
  if (auto r = stmt->bind_text(1, hour); !r) return r;
  if (auto r = stmt->bind_text(2, owner.app_id); !r) return r;
  if (auto r = stmt->bind_text(3, owner.zone); !r) return r;
  if (auto r = stmt->bind_int64(4, b.seconds); !r) return r;
  return stmt->run();
}

}  // namespace

bool UsageSampler::counts(std::string_view app_id, const LoopContext& ctx) const {
  if (usage_categories::is_excluded_from_usage(app_id)) return false;
  const std::optional<double> idle = idle_probe_();
  const auto* category = usage_categories::find(app_id);
  const bool always_active = category != nullptr && category->always_active;
  if (ctx.intake.screen_locked || ctx.intake.asleep) return false;
  if (idle && !always_active && *idle >= static_cast<double>(ctx.config.idle_threshold_secs)) {
    return false;
  }
  return true;
}

void UsageSampler::step(time::Instant now, LoopContext& ctx) {
  if (!last_sample_) {
    last_sample_ = now;
    return;
  }
  const time::Instant last = *last_sample_;
  // A clock set back counts as no time passed: no sample until it has caught up.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last) < kUsageSampleInterval) return;

  const auto& app_id = ctx.intake.foreground_app;
  // Nothing credited (no application, or one whose time does not count): the time up to now is
  // spent, and the next sample starts from here.
  if (!app_id || !counts(*app_id, ctx) || now <= last) {
    last_sample_ = now;
    return;
  }
  // At most the last 60 whole seconds, cut at UTC hours.
  const auto buckets = usage::hour_buckets(last, now);
  if (buckets.empty()) {
    last_sample_ = now;
    return;
  }

  // The leading run of recorded buckets moves the last sample time to its end; time after the
  // first failure stays open for the next sample (again at most 60 s of it).
  bool leading_run = true;
  for (const auto& bucket : buckets) {
    auto recorded =
        record_bucket(ctx.log.connection(), bucket, {.app_id = *app_id, .zone = ctx.zone.name()});
    if (!recorded) {
      ctx.app.diagnostic(
          fmt::format("usage: failed to record bucket: {}", recorded.error().to_string()));
      leading_run = false;
      continue;
    }
    if (leading_run) last_sample_ = std::min(bucket.hour_start + std::chrono::hours(1), now);
  }
}

}  // namespace lumenwick::driver
