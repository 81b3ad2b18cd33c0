#pragma once
// A boot clock whose boot instant the test sets.

#include <mutex>

#include "lumenwick/platform/system_clock.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::testing {

// The epoch until set. Thread-safe.
class FakeSystemClock final : public platform::SystemClock {
 public:
  explicit FakeSystemClock(time::Instant boot = time::Instant{});
  void set_boot(time::Instant boot);
  time::Instant boot_or_session_start() const override;

 private:
  mutable std::mutex mutex_;
  time::Instant boot_;
};

}  // namespace lumenwick::testing
