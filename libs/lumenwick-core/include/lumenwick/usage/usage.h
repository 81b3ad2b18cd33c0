#pragma once
// Usage hours: cutting instants to their UTC hour and splitting a usage sample into per-hour
// buckets.

#include <cstdint>
#include <vector>

#include "lumenwick/time/instant.h"

namespace lumenwick::usage {

// The part of one usage sample that falls inside one UTC hour.
struct HourBucket {
  time::Instant hour_start;   // start of the UTC hour
  std::uint32_t seconds = 0;  // whole seconds of the sample inside that hour, 1 to 60

  friend bool operator==(const HourBucket&, const HourBucket&) = default;
};

// Most seconds one sample credits, however long ago the previous sample was.
inline constexpr std::uint32_t kMaxSampleSeconds = 60;

// The start of the UTC hour of `t` (minute, second and fraction zero).
time::Instant hour_floor(time::Instant t);

// Splits the stretch from `previous` to `now` into UTC-hour buckets, in time order. Only the whole
// seconds of the stretch count, and at most the last 60 seconds before `now`; each piece drops its
// own fraction of a second, and pieces of zero whole seconds give no bucket. Empty when `previous`
// is not before `now` by at least one whole second.
std::vector<HourBucket> hour_buckets(time::Instant previous, time::Instant now);

}  // namespace lumenwick::usage
