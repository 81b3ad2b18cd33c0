#pragma once
// The source of system events and the reader of the frontmost application.

#include <mutex>
#include <optional>
#include <vector>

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

// For tests: keeps the sender it was started with, sends what the test pushes, and answers the
// frontmost application the test set. Thread-safe.
class FakeActivityMonitor final : public ActivityMonitor, public FrontmostAppReader {
 public:
  void start(SystemEventSender sender) override;
  std::optional<ForegroundApp> frontmost_app() const override;

  // Sends one event; false when not started or the receiver is gone.
  bool push(SystemEvent event);
  void set_frontmost(std::optional<ForegroundApp> app);
  // Drops the sender (the channel disconnects once every other sender is gone too).
  void stop();

 private:
  mutable std::mutex mutex_;
  std::optional<SystemEventSender> sender_;
  std::optional<ForegroundApp> frontmost_;
};

}  // namespace lumenwick::platform
