#pragma once
// An activity monitor that sends what the test pushes and answers the frontmost application the
// test set.

#include <mutex>
#include <optional>

#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/platform/system_event.h"

namespace lumenwick::testing {

// Keeps the sender it was started with. Thread-safe.
class FakeActivityMonitor final : public platform::ActivityMonitor,
                                  public platform::FrontmostAppReader {
 public:
  void start(platform::SystemEventSender sender) override;
  std::optional<platform::ForegroundApp> frontmost_app() const override;

  // Sends one event; false when not started or the receiver is gone.
  bool push(platform::SystemEvent event);
  void set_frontmost(std::optional<platform::ForegroundApp> app);
  // Drops the sender (the channel disconnects once every other sender is gone too).
  void stop();

 private:
  mutable std::mutex mutex_;
  std::optional<platform::SystemEventSender> sender_;
  std::optional<platform::ForegroundApp> frontmost_;
};

}  // namespace lumenwick::testing
