#pragma once

// The clocks of the process, behind one interface so tests can drive time by hand.

#include <chrono>
#include <mutex>

#include "lumenwick/time/instant.h"

namespace lumenwick::time {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, UTC.
  virtual Instant now_utc() const = 0;
  // Monotonic; does not advance while the machine sleeps (CLOCK_MONOTONIC).
  virtual std::chrono::nanoseconds awake() const = 0;
  // Monotonic; includes time spent asleep (CLOCK_BOOTTIME).
  virtual std::chrono::nanoseconds since_boot() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The system's clocks: the only place that reads system_clock or clock_gettime.
class RealClock final : public Clock {
 public:
  Instant now_utc() const override;
  std::chrono::nanoseconds awake() const override;
  std::chrono::nanoseconds since_boot() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
};

// A hand-driven clock for tests. Thread-safe; sleep_for advances time instead of sleeping.
class FakeClock final : public Clock {
 public:
  // Default start: 2025-03-01T21:00:00Z.
  explicit FakeClock(Instant start = from_unix_seconds(1740862800));

  // Sets the wall clock only (a wall-clock jump); the monotonic clocks keep their values.
  void set_now(Instant t);
  // Advances all three clocks (time passing while awake).
  void advance(std::chrono::nanoseconds d);
  // Advances the wall clock and since_boot, not awake (the machine slept).
  void sleep_system(std::chrono::nanoseconds d);

  Instant now_utc() const override;
  std::chrono::nanoseconds awake() const override;
  std::chrono::nanoseconds since_boot() const override;
  // Same as advance(d).
  void sleep_for(std::chrono::nanoseconds d) override;

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::chrono::nanoseconds awake_{0};
  std::chrono::nanoseconds since_boot_{0};
};

}  // namespace lumenwick::time
