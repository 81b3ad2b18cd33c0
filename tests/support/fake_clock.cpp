#include "support/fake_clock.h"

namespace lumenwick::testing {

FakeClock::FakeClock(time::Instant start) : now_(start) {}

void FakeClock::set_now(time::Instant t) {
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

time::Instant FakeClock::now_utc() const {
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

}  // namespace lumenwick::testing
