#pragma once
// The user's idle time, as a shared callable that any thread may call.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumenwick::platform {

// Threads: any thread, several at once; it is immutable. The driver thread holds a copy and the
// application state another.
class IdleProbe {
 public:
  using Fn = std::function<std::optional<double>()>;

  // A probe that always answers nothing (the idle time is unknown).
  IdleProbe() = default;
  explicit IdleProbe(Fn fn) : fn_(std::make_shared<const Fn>(std::move(fn))) {}

  // The idle seconds, or nothing when unknown.
  std::optional<double> operator()() const {
    if (!fn_ || !*fn_) return std::nullopt;
    return (*fn_)();
  }

  // Copies share the same callable.
  bool shares_with(const IdleProbe& other) const { return fn_ == other.fn_; }

 private:
  std::shared_ptr<const Fn> fn_;
};

// A probe for a desktop that tells no idle time: it always answers nothing, and the idle rule of
// the usage sampling never applies. On Linux the setup step makes the X screen-saver probe of
// the Linux library instead (linux_impl::x11_idle_probe), which falls back to this one when
// there is no display or no extension. Never fails.
inline IdleProbe idle_probe() {
  return IdleProbe([]() -> std::optional<double> { return std::nullopt; });
}

}  // namespace lumenwick::platform
