#include "lumenwick/time/clock.h"

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

namespace lumenwick::time {
namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  if (::clock_gettime(id, &ts) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace

bool Clock::sleep_noticing(std::chrono::nanoseconds d, int /*notices*/) {
  sleep_for(d);
  return true;
}

Instant RealClock::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::nanoseconds RealClock::awake() const { return read_clock(CLOCK_MONOTONIC); }

std::chrono::nanoseconds RealClock::since_boot() const { return read_clock(CLOCK_BOOTTIME); }

void RealClock::sleep_for(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
}

bool RealClock::sleep_noticing(std::chrono::nanoseconds d, int notices) {
  if (notices < 0) {
    sleep_for(d);
    return true;
  }
  // The sleep is the wait on the set itself: a quiet sleep costs no more system calls than a
  // plain one.
  const std::chrono::nanoseconds start = awake();
  const auto whole_ms =
      std::chrono::ceil<std::chrono::milliseconds>(std::max(d, std::chrono::nanoseconds::zero()));
  const int timeout = static_cast<int>(std::min<std::int64_t>(whole_ms.count(), INT_MAX));
  epoll_event events[8];
  const int n = ::epoll_wait(notices, events, 8, timeout);
  if (n == 0) return false;
  // A notice, or a wait cut short by a signal: the rest of the sleep still passes.
  const std::chrono::nanoseconds slept = awake() - start;
  if (slept < d) sleep_for(d - slept);
  return true;
}

}  // namespace lumenwick::time
