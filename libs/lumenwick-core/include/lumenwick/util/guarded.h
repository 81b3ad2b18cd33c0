#pragma once

// A value behind a mutex that remembers when a holder failed with an exception ("poisoned"), so
// later users get an error instead of a value left half-changed.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumenwick::util {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock and answers its result. When f throws, the guard is poisoned and the
  // exception propagates; on a poisoned guard f is not run and the answer is kPoisonedLockText.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    return run(std::forward<F>(f), value_);
  }

  // The same with read-only access.
  template <class F>
  auto with(F&& f) const -> std::expected<std::invoke_result_t<F, const T&>, std::string> {
    return run(std::forward<F>(f), value_);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class F, class V>
  auto run(F&& f, V& value) const -> std::expected<std::invoke_result_t<F, V&>, std::string> {
    using R = std::invoke_result_t<F, V&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value);
        return {};
      } else {
        return std::forward<F>(f)(value);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  T value_{};
};

// "Lock error: {}" with a lock's failure text, as the commands answer a poisoned lock.
inline std::string lock_error(std::string_view failure) {
  return "Lock error: " + std::string(failure);
}

// A slot: a shared, guarded place that holds one value or none. Copying the handle shares it.
template <class T>
using Slot = std::shared_ptr<Guarded<std::optional<T>>>;

// Takes the value out of a slot, leaving it empty; none when empty or poisoned.
template <class T>
std::optional<T> take_slot(const std::shared_ptr<Guarded<std::optional<T>>>& slot) {
  if (!slot) return std::nullopt;
  auto out = slot->with([](std::optional<T>& v) {
    std::optional<T> taken = std::move(v);
    v.reset();
    return taken;
  });
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Drops whatever the slot holds and stores `value`; false (and the value dropped) when the slot's
// lock is poisoned.
template <class T>
bool fill_slot(const std::shared_ptr<Guarded<std::optional<T>>>& slot, T value) {
  if (!slot) return false;
  return slot->with([&](std::optional<T>& v) { v.emplace(std::move(value)); }).has_value();
}

}  // namespace lumenwick::util
