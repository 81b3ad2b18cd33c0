#include "lumenwick/time/clock.h"

#include <time.h>

#include <thread>

namespace lumenwick::time {
namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  if (::clock_gettime(id, &ts) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace

Instant RealClock::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::nanoseconds RealClock::awake() const { return read_clock(CLOCK_MONOTONIC); }

std::chrono::nanoseconds RealClock::since_boot() const { return read_clock(CLOCK_BOOTTIME); }

void RealClock::sleep_for(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
}

}  // namespace lumenwick::time
