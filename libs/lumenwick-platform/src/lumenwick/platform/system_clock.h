#pragma once
// The instant the computer last started.

#include <mutex>

#include "lumenwick/time/instant.h"

namespace lumenwick::platform {

class SystemClock {
 public:
  virtual ~SystemClock() = default;
  // The UTC instant of the last boot; the Unix epoch when it cannot be read.
  virtual time::Instant boot_or_session_start() const = 0;
};

// For tests: a settable boot instant (the epoch until set). Thread-safe.
class FakeSystemClock final : public SystemClock {
 public:
  explicit FakeSystemClock(time::Instant boot = time::Instant{});
  void set_boot(time::Instant boot);
  time::Instant boot_or_session_start() const override;

 private:
  mutable std::mutex mutex_;
  time::Instant boot_;
};

}  // namespace lumenwick::platform
