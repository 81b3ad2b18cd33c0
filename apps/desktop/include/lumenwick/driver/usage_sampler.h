#pragma once
// Usage sampling: the application in front credited with its active seconds, a bounded slice
// at a time, in hourly rows of the event log. Driver thread only.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

// A sample is taken when at least this much time passed since the last one.
inline constexpr std::chrono::seconds kUsageSampleInterval{30};

class UsageSampler {
 public:
  explicit UsageSampler(platform::IdleProbe idle_probe) : idle_probe_(std::move(idle_probe)) {}

  // The driver starts: the first sample credits at most the time since now.
  void start(time::Instant now) { last_sample_ = now; }

  // On every pass while usage tracking is on (the loop does not call it while tracking is off,
  // so the last sample time then stands still). At most every 30 s: credits the application in
  // front with the whole seconds since the last sample (at most 60), split at UTC hours, unless
  // it is excluded from usage, the screen is locked, the machine asleep or the user idle.
  void step(time::Instant now, LoopContext& ctx);

  // The first instant from `now` on at which step() takes a sample.
  time::Instant quiet_until(time::Instant now) const {
    return last_sample_ ? std::max(now, *last_sample_ + kUsageSampleInterval) : now;
  }

 private:
  // Whether the seconds up to now are to be credited to `app_id`.
  bool counts(std::string_view app_id, const LoopContext& ctx) const;

  platform::IdleProbe idle_probe_;
  std::optional<time::Instant> last_sample_;
};

}  // namespace lumenwick::driver
