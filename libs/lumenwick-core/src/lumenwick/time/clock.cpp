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

FakeClock::FakeClock(Instant start) : now_(start) {}

void FakeClock::set_now(Instant t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  awake_ += d;
  since_boot_ += d;
}

void FakeClock::sleep_system(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  since_boot_ += d;
}

Instant FakeClock::now_utc() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::nanoseconds FakeClock::awake() const {
  std::lock_guard lock(mutex_);
  return awake_;
}

std::chrono::nanoseconds FakeClock::since_boot() const {
  std::lock_guard lock(mutex_);
  return since_boot_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }

}  // namespace lumenwick::time
