#pragma once
// What the activity monitor observes of the machine, as messages on the system-event channel.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lumenwick/util/channel.h"
#include "lumenwick/util/variant_access.h"

namespace lumenwick::platform {

// The application that came to the front.
struct ForegroundApp {
  std::string bundle_id;            // the application's identifier
  std::optional<std::string> name;  // its display name, when known

  friend bool operator==(const ForegroundApp&, const ForegroundApp&) = default;
};

// One observation, in the order of the variants below.
struct SystemEvent : util::VariantAccess<SystemEvent> {
  struct AppActivated {
    ForegroundApp app;
    friend bool operator==(const AppActivated&, const AppActivated&) = default;
  };
  struct WillSleep {
    friend bool operator==(const WillSleep&, const WillSleep&) = default;
  };
  struct DidWake {
    friend bool operator==(const DidWake&, const DidWake&) = default;
  };
  struct ScreenDidLock {
    friend bool operator==(const ScreenDidLock&, const ScreenDidLock&) = default;
  };
  struct ScreenDidUnlock {
    friend bool operator==(const ScreenDidUnlock&, const ScreenDidUnlock&) = default;
  };
  // Never sent by the desktop monitors; the driver still handles it.
  struct AgentStarted {
    friend bool operator==(const AgentStarted&, const AgentStarted&) = default;
  };
  struct WillPowerOff {
    friend bool operator==(const WillPowerOff&, const WillPowerOff&) = default;
  };

  using Variant = std::variant<AppActivated, WillSleep, DidWake, ScreenDidLock, ScreenDidUnlock,
                               AgentStarted, WillPowerOff>;
  Variant value;

  SystemEvent() : value(WillSleep{}) {}
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SystemEvent>)SystemEvent(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  friend bool operator==(const SystemEvent&, const SystemEvent&) = default;
};

// The system-event channel: unbounded, many senders (the monitor's callbacks), one receiver.
//
// Threads: a sender may send from any thread. The receiver is used by one thread at a time: it
// is parked in the application state's slot while no driver runs, and the driver thread owns it
// and drains it on every pass while one does.
using SystemEventSender = util::Sender<SystemEvent>;
using SystemEventReceiver = util::Receiver<SystemEvent>;

}  // namespace lumenwick::platform
