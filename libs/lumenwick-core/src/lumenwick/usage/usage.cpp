#include "lumenwick/usage/usage.h"

#include <chrono>
#include <limits>

namespace lumenwick::usage {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerHour = 3600 * kNanosPerSecond;
}  // namespace

time::Instant hour_floor(time::Instant t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t rem = ns % kNanosPerHour;
  if (rem < 0) rem += kNanosPerHour;
  // The hour start of an instant in the very first hour of the representable range lies before
  // that range; such an instant is kept as it is rather than overflowing.
  if (ns < std::numeric_limits<std::int64_t>::min() + rem) return t;
  return time::Instant(std::chrono::nanoseconds(ns - rem));
}

std::vector<HourBucket> hour_buckets(time::Instant previous, time::Instant now) {
  std::vector<HourBucket> out;
  if (now <= previous) return out;
  // The distance is positive and fits 64 unsigned bits even between the extremes of the range.
  const auto distance = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                        static_cast<std::uint64_t>(previous.time_since_epoch().count());
  std::uint64_t whole = distance / kNanosPerSecond;
  if (whole == 0) return out;
  if (whole > kMaxSampleSeconds) whole = kMaxSampleSeconds;

  // now - whole seconds lies at or after `previous`, so it cannot leave the representable range.
  time::Instant start = now - std::chrono::seconds(static_cast<std::int64_t>(whole));
  while (start < now) {
    const time::Instant hour = hour_floor(start);
    // start - hour is under an hour and now - start at most 60 s, so these stay in range.
    const auto to_hour_end = std::chrono::hours(1) - (start - hour);
    const time::Instant end = (now - start) < to_hour_end ? now : start + to_hour_end;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
    if (seconds != 0) out.push_back({hour, static_cast<std::uint32_t>(seconds)});
    start = end;
  }
  return out;
}

}  // namespace lumenwick::usage
