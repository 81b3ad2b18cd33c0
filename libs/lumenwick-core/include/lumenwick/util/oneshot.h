#pragma once

// A channel for exactly one value, used for replies. Dropping the sender without sending closes
// it; the receiver waits with a time-out.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenwick::util {

enum class OneShotError { Timeout, Closed };

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;  // the sender is gone (after sending or without sending)
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  OneShotSender(OneShotSender&& other) noexcept : state_(std::move(other.state_)) {}
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the value; later calls do nothing. A receiver that is gone simply never sees it.
  void send(T value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->value.emplace(std::move(value));
      state_->closed = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();

  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

  // Waits up to `timeout` (real time) for the value: Closed when the sender went away without
  // sending (or the value was already taken), Timeout when nothing came in time.
  std::expected<T, OneShotError> recv_for(std::chrono::nanoseconds timeout) {
    if (!state_) return std::unexpected(OneShotError::Closed);
    std::unique_lock lock(state_->mutex);
    auto done = [this] { return state_->value.has_value() || state_->closed; };
    if (timeout >= kUnlimited) {
      state_->ready.wait(lock, done);
    } else if (timeout > std::chrono::nanoseconds::zero()) {
      state_->ready.wait_until(lock, std::chrono::steady_clock::now() + timeout, done);
    }
    if (state_->value.has_value()) {
      std::expected<T, OneShotError> out(std::move(*state_->value));
      state_->value.reset();
      return out;
    }
    return std::unexpected(state_->closed ? OneShotError::Closed : OneShotError::Timeout);
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();

  static constexpr std::chrono::nanoseconds kUnlimited = std::chrono::hours(24 * 365 * 100);

  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace lumenwick::util
