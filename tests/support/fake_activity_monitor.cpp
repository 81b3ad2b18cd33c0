#include "support/fake_activity_monitor.h"

#include <utility>

namespace lumenwick::testing {

void FakeActivityMonitor::start(platform::SystemEventSender sender) {
  std::lock_guard lock(mutex_);
  sender_.emplace(std::move(sender));
}

std::optional<platform::ForegroundApp> FakeActivityMonitor::frontmost_app() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

bool FakeActivityMonitor::push(platform::SystemEvent event) {
  std::lock_guard lock(mutex_);
  if (!sender_) return false;
  return sender_->send(std::move(event));
}

void FakeActivityMonitor::set_frontmost(std::optional<platform::ForegroundApp> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}

void FakeActivityMonitor::stop() {
  std::lock_guard lock(mutex_);
  sender_.reset();
}

}  // namespace lumenwick::testing
