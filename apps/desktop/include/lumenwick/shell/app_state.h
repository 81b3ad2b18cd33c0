#pragma once
// The shared application state: the one piece of state the shell keeps for the life of the
// process and hands to every command. Each member is a shared handle, so threads that outlive a
// command (driver set-up, driver, pairing poll) keep references to the members they need.
//
// No thread holds two slot locks at once; the driver slot's lock comes before any lock inside
// the Driver.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lumenwick/driver/driver.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/platform/system_event.h"
#include "lumenwick/util/guarded.h"

namespace lumenwick::shell {

inline constexpr std::string_view kDriverNotInitialized = "Driver not initialized";

using IdleProbe = platform::IdleProbe;

// The pairing in progress. The cancel flag is shared with the pairing thread; it is raised once
// and never lowered.
struct PairingSession {
  std::string pair_url;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  void raise_cancel() const { cancel->store(true); }
  bool cancelled() const { return cancel->load(); }
};

using DriverSlot = driver::DriverSlot;
using PairingSlot = std::shared_ptr<util::Guarded<std::optional<PairingSession>>>;
using ReceiverSlot = driver::ReceiverSlot;

struct AppState {
  DriverSlot driver;
  PairingSlot pairing;
  ReceiverSlot system_events;
  IdleProbe idle_probe;

  // Empty driver and pairing slots, the receiver parked, the probe given.
  static AppState create(platform::SystemEventReceiver receiver, IdleProbe probe);
};

// "Lock error: {}" with the lock's failure text.
std::string lock_error(std::string_view failure);

// Runs f(const driver::Driver&) with the driver slot locked for the whole call and answers its
// result (an std::expected<R, std::string>). "Lock error: {}" when the slot's lock is poisoned,
// "Driver not initialized" when no driver is there.
template <class F>
auto with_driver(const DriverSlot& slot, F&& f) -> std::invoke_result_t<F, const driver::Driver&> {
  using R = std::invoke_result_t<F, const driver::Driver&>;
  if (!slot) return R(std::unexpect, std::string(kDriverNotInitialized));
  auto out = slot->with([&](std::optional<driver::Driver>& d) -> R {
    if (!d) return R(std::unexpect, std::string(kDriverNotInitialized));
    return std::forward<F>(f)(std::as_const(*d));
  });
  if (!out) return R(std::unexpect, lock_error(out.error()));
  return std::move(*out);
}

using driver::fill_slot;
using driver::take_slot;

}  // namespace lumenwick::shell
