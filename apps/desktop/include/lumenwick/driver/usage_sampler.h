#pragma once
// Usage sampling: the application in front credited with its active seconds, a bounded slice
// at a time, in hourly rows of the event log. Driver thread only.

#include <optional>

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

class UsageSampler {
 public:
  explicit UsageSampler(platform::IdleProbe idle_probe) : idle_probe_(std::move(idle_probe)) {}

  // The driver starts: the first sample credits at most the time since now.
  void start(time::Instant now) { last_sample_ = now; }

  // On every pass while usage tracking is on.
  void step(time::Instant now, LoopContext& ctx);

 private:
  platform::IdleProbe idle_probe_;
  std::optional<time::Instant> last_sample_;
};

}  // namespace lumenwick::driver
