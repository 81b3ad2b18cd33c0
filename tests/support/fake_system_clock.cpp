#include "support/fake_system_clock.h"

namespace lumenwick::testing {

FakeSystemClock::FakeSystemClock(time::Instant boot) : boot_(boot) {}

void FakeSystemClock::set_boot(time::Instant boot) {
  std::lock_guard lock(mutex_);
  boot_ = boot;
}

time::Instant FakeSystemClock::boot_or_session_start() const {
  std::lock_guard lock(mutex_);
  return boot_;
}

}  // namespace lumenwick::testing
