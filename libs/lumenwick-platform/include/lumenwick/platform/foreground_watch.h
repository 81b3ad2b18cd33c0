#pragma once
// Whether the application in front can be observed at all on this desktop right now.
//
// The activity monitor writes it: a session with no source for the foreground (a Wayland
// compositor we cannot ask), or a source that failed, makes it unobservable with a reason; a
// source that starts to answer makes it observable again. The driver reads it, so that no
// downtime window that nobody could watch is ever counted clean.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lumenwick::platform {

// Threads: any thread, several at once. Copies share one state (the monitor holds one, the
// application state another, each driver run a third).
class ForegroundWatch {
 public:
  ForegroundWatch() : state_(std::make_shared<State>()) {}

  // The foreground cannot be observed; `reason` is one diagnostic line naming why.
  void set_unobservable(std::string reason) {
    std::lock_guard lock(state_->mutex);
    if (state_->reason == reason) return;
    state_->reason = std::move(reason);
    state_->generation.fetch_add(1, std::memory_order_release);
  }

  // The foreground can be observed again.
  void set_observable() {
    std::lock_guard lock(state_->mutex);
    if (!state_->reason) return;
    state_->reason.reset();
    state_->generation.fetch_add(1, std::memory_order_release);
  }

  // None while the foreground can be observed; else the reason it cannot.
  std::optional<std::string> unobservable_reason() const {
    std::lock_guard lock(state_->mutex);
    return state_->reason;
  }

  // Changes at every change of the state above, so a reader can tell cheaply that it changed
  // (without the lock: a change made before this call is seen).
  std::uint64_t generation() const { return state_->generation.load(std::memory_order_acquire); }

  // Copies share the same state.
  bool shares_with(const ForegroundWatch& other) const { return state_ == other.state_; }

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<std::string> reason;  // starts observable
    std::atomic<std::uint64_t> generation{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace lumenwick::platform
