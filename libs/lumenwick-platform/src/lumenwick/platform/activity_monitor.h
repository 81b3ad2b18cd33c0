#pragma once
// The source of system events and the reader of the frontmost application.

#include <optional>

#include "lumenwick/platform/system_event.h"

namespace lumenwick::platform {

// Watches the machine and sends one SystemEvent per observation on the channel it was started
// with. It never blocks.
class ActivityMonitor {
 public:
  virtual ~ActivityMonitor() = default;
  // Takes over the sending end; from then on the monitor's callbacks send on clones of it.
  virtual void start(SystemEventSender sender) = 0;
};

// Answers the application that is frontmost now.
class FrontmostAppReader {
 public:
  virtual ~FrontmostAppReader() = default;
  // None when no application is in front or it has no identifier.
  virtual std::optional<ForegroundApp> frontmost_app() const = 0;
};

}  // namespace lumenwick::platform
