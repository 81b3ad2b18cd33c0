#pragma once

// Unbounded multi-producer single-consumer channel. Senders are copyable and share the channel;
// the receiver is move-only. The channel is disconnected when every sender is gone; values already
// queued can still be received. Sending fails once the receiver is gone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenwick::util {

enum class RecvStatus { Value, Empty, Disconnected };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  // The length of `queue`, written under the mutex and readable without it.
  std::atomic<std::size_t> queued{0};
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // A sender not attached to any channel; send() answers false.
  Sender() = default;

  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues a value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      state_->queued.store(state_->queue.size(), std::memory_order_release);
    }
    state_->ready.notify_one();
    return true;
  }

  // True when the receiver has been dropped (or this sender has no channel).
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  void swap(Sender& other) noexcept { state_.swap(other.state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  // A receiver not attached to any channel: always disconnected.
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next queued value without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Moves the next queued value into `out` (Value), or tells whether the channel is merely empty
  // (Empty) or empty with every sender gone (Disconnected).
  RecvStatus try_recv_into(T& out) {
    if (!state_) return RecvStatus::Disconnected;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->queued.store(state_->queue.size(), std::memory_order_release);
      return RecvStatus::Value;
    }
    return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
  }

  // Waits up to `timeout` (real time) for a value; nullopt on time-out, or at once when the
  // channel is empty and disconnected.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    auto has_news = [this] { return !state_->queue.empty() || state_->senders == 0; };
    if (timeout >= kUnlimited) {
      state_->ready.wait(lock, has_news);
    } else if (timeout > std::chrono::nanoseconds::zero()) {
      state_->ready.wait_until(lock, std::chrono::steady_clock::now() + timeout, has_news);
    }
    return pop_locked();
  }

  // Waits without limit for a value; nullopt when the channel is empty and disconnected.
  std::optional<T> recv() { return recv_for(kUnlimited); }

  // Whether a value may be queued, without taking the lock: a look for a caller that only wants
  // to know whether receiving is worth it. A value sent before this call is seen; one sent while
  // it runs may or may not be.
  bool has_queued() const { return state_ && state_->queued.load(std::memory_order_acquire) != 0; }

  // All senders are gone and nothing is left in the queue.
  bool disconnected() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  // Waits this long or longer are treated as unlimited (a deadline would overflow).
  static constexpr std::chrono::nanoseconds kUnlimited = std::chrono::hours(24 * 365 * 100);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->queued.store(state_->queue.size(), std::memory_order_release);
    return value;
  }

  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->queued.store(0, std::memory_order_release);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lumenwick::util
