#include "lumenwick/driver/usage_sampler.h"

namespace lumenwick::driver {

void UsageSampler::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the foreground application's active seconds since the last sample (at most every
  // 30 s, at most 60 s at a time), split at UTC hours into the hourly rows.
}

}  // namespace lumenwick::driver
