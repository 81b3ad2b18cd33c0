#pragma once
// Reply channels of the driver's commands: one value, made by the command's sender, answered by
// the driver thread without waiting. Unlike a plain one-shot channel, the answering side learns
// whether the caller is still waiting: a value the caller gave up on comes back to the sender,
// which decides what to do with it (most replies are simply dropped; the system-event receiver
// is parked again instead of being lost).

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenwick::driver {

enum class ReplyError { Timeout, Closed };

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

namespace detail {
template <class T>
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;  // answered, or dropped without answering
  bool caller_gone = false;  // the caller stopped waiting (time-out, or dropped its end)
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplySender() { close(); }

  // Delivers the value and answers none; when the caller has stopped waiting (or this sender was
  // already used) the value is handed back instead.
  std::optional<T> send(T value) {
    if (!state_) return std::optional<T>(std::move(value));
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (state->caller_gone) return std::optional<T>(std::move(value));
      state->value.emplace(std::move(value));
    }
    state->ready.notify_all();
    return std::nullopt;
  }

  // Whether the caller has already stopped waiting.
  bool caller_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->caller_gone;
  }

 private:
  template <class U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_channel();
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> s) : state_(std::move(s)) {}

  void close() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_done = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ReplyReceiver(ReplyReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
      give_up();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplyReceiver() { give_up(); }

  // Waits up to `timeout` (real time) for the value. On Timeout or Closed the caller is marked
  // gone, so a later answer goes back to the driver thread. One call per channel.
  std::expected<T, ReplyError> recv_for(std::chrono::nanoseconds timeout) {
    if (!state_) return std::unexpected(ReplyError::Closed);
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    auto done = [&] { return state->value.has_value() || state->sender_done; };
    if (timeout > std::chrono::nanoseconds::zero()) {
      state->ready.wait_for(lock, timeout, done);
    }
    if (state->value.has_value()) {
      std::expected<T, ReplyError> out(std::move(*state->value));
      state->value.reset();
      return out;
    }
    state->caller_gone = true;
    return std::unexpected(state->sender_done ? ReplyError::Closed : ReplyError::Timeout);
  }

 private:
  template <class U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_channel();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> s) : state_(std::move(s)) {}

  void give_up() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->caller_gone = true;
    state_->value.reset();
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace lumenwick::driver
