#pragma once
// Reply channels of the driver's commands: one value, made by the command's sender, answered by
// the driver thread without waiting. Unlike a plain one-shot channel, a value is never lost by
// accident: the answering side says where a value goes that the caller does not take (`send`
// with a hand-back), or says in so many words that such a value may go (`send_or_drop`). A value
// is not taken when the caller stopped waiting before it came, or when the caller's end is
// dropped after it came without anybody having waited for it.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenwick::driver {

enum class ReplyError { Timeout, Closed };

// Takes a value that the caller did not take. It runs once, outside the channel's lock, on
// whichever thread finds the value untaken: the answering thread, when the caller had already
// stopped waiting; or the caller's thread, when its end is dropped with the value delivered but
// never waited for (a caller that waits for its reply, as the Driver's round trips do, never
// runs it).
template <class T>
using HandBack = std::move_only_function<void(T)>;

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
  HandBack<T> hand_back;     // where `value` goes when the caller never takes it
  bool sender_done = false;  // answered, or dropped without answering
  bool caller_gone = false;  // the caller stopped waiting (time-out, or dropped its end)
};

// Runs a hand-back; its own failure must not end the thread that found the value.
template <class T>
void hand_back_quietly(HandBack<T>& hand_back, T value) noexcept {
  if (!hand_back) return;
  try {
    hand_back(std::move(value));
  } catch (...) {
  }
}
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

  // Delivers the value; when the caller does not take it (it stopped waiting, or drops its end
  // without waiting), `hand_back` gets it instead. A sender that was already used hands it back
  // at once.
  void send(T value, HandBack<T> hand_back) { deliver(std::move(value), std::move(hand_back)); }

  // Delivers the value; a value the caller does not take is dropped. For answers that only
  // inform the caller.
  void send_or_drop(T value) { deliver(std::move(value), HandBack<T>()); }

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

  void deliver(T value, HandBack<T> hand_back) {
    if (!state_) {
      detail::hand_back_quietly(hand_back, std::move(value));
      return;
    }
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (!state->caller_gone) {
        state->value.emplace(std::move(value));
        state->hand_back = std::move(hand_back);
        hand_back = nullptr;
      }
    }
    state->ready.notify_all();
    // The caller had already stopped waiting: the value goes back here, outside the lock.
    if (hand_back) detail::hand_back_quietly(hand_back, std::move(value));
  }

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
  // gone, so a later answer goes to the answering side's hand-back. One call per channel.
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

  // Marks the caller gone. A value that was delivered but never taken goes to its hand-back
  // (outside the lock), or is dropped when it was sent with send_or_drop.
  void give_up() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::optional<T> untaken;
    HandBack<T> hand_back;
    {
      std::lock_guard lock(state->mutex);
      state->caller_gone = true;
      if (state->value.has_value()) {
        untaken.emplace(std::move(*state->value));
        state->value.reset();
        hand_back = std::move(state->hand_back);
      }
    }
    if (untaken) detail::hand_back_quietly(hand_back, std::move(*untaken));
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace lumenwick::driver
