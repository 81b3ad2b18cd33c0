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

#include "lumenwick/account/pairing_session.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/platform/system_event.h"
#include "lumenwick/util/guarded.h"

namespace lumenwick::shell {

inline constexpr std::string_view kDriverNotInitialized = "Driver not initialized";

using IdleProbe = platform::IdleProbe;

using PairingSession = pairing::PairingSession;

using DriverSlot = driver::DriverSlot;
using PairingSlot = pairing::PairingSlot;
using ReceiverSlot = driver::ReceiverSlot;

struct AppState {
  DriverSlot driver;
  PairingSlot pairing;
  ReceiverSlot system_events;
  IdleProbe idle_probe;

  // Empty driver and pairing slots, the receiver parked, the probe given.
  static AppState create(platform::SystemEventReceiver receiver, IdleProbe probe);
};

using util::lock_error;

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

using util::fill_slot;
using util::take_slot;

// What pairing is handed of this state: the pairing slot, the driver's service address for a
// data directory, and the driver's start (which takes the receiver and the idle probe from here).
pairing::PairingPorts pairing_ports(const AppState& state);

}  // namespace lumenwick::shell
