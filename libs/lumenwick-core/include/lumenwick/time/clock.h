#pragma once

// The clocks of the process, behind one interface so tests can drive time by hand.

#include <chrono>

#include "lumenwick/time/instant.h"

namespace lumenwick::time {

// Threads: any thread. The driver thread, the pairing poll and the upload retries each read and
// sleep on the clock of their handle; an implementation keeps no state a caller could race on.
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
  // Sleeps like sleep_for(d) and tells whether the epoll set `notices` (a util::NoticeSet's
  // descriptor) reported a notice meanwhile: false only when surely none came. A notice does not
  // cut the sleep short. This default cannot tell: it sleeps and answers true.
  virtual bool sleep_noticing(std::chrono::nanoseconds d, int notices);
};

// The system's clocks: the only place that reads system_clock or clock_gettime.
class RealClock final : public Clock {
 public:
  Instant now_utc() const override;
  std::chrono::nanoseconds awake() const override;
  std::chrono::nanoseconds since_boot() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  bool sleep_noticing(std::chrono::nanoseconds d, int notices) override;
};

}  // namespace lumenwick::time
