#pragma once
// The instant the computer last started.

#include "lumenwick/time/instant.h"

namespace lumenwick::platform {

// Threads: any thread. Its caller is the driver thread (the monitoring-gap check); an
// implementation reads the system afresh on each call and shares nothing.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  // The UTC instant of the last boot; the Unix epoch when it cannot be read.
  virtual time::Instant boot_or_session_start() const = 0;
};

}  // namespace lumenwick::platform
