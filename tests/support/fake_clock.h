#pragma once
// A hand-driven clock: the test sets the wall clock and moves time on; nothing really sleeps.

#include <chrono>
#include <mutex>

#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::testing {

// Thread-safe; sleep_for advances time instead of sleeping.
class FakeClock final : public time::Clock {
 public:
  // Default start: 2025-03-01T21:00:00Z.
  explicit FakeClock(time::Instant start = time::from_unix_seconds(1740862800));

  // Sets the wall clock only (a wall-clock jump); the monotonic clocks keep their values.
  void set_now(time::Instant t);
  // Advances all three clocks (time passing while awake).
  void advance(std::chrono::nanoseconds d);
  // Advances the wall clock and since_boot, not awake (the machine slept).
  void sleep_system(std::chrono::nanoseconds d);

  time::Instant now_utc() const override;
  std::chrono::nanoseconds awake() const override;
  std::chrono::nanoseconds since_boot() const override;
  // Same as advance(d).
  void sleep_for(std::chrono::nanoseconds d) override;

 private:
  mutable std::mutex mutex_;
  time::Instant now_;
  std::chrono::nanoseconds awake_{0};
  std::chrono::nanoseconds since_boot_{0};
};

}  // namespace lumenwick::testing
