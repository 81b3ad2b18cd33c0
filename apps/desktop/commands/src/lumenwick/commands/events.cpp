#include "lumenwick/commands/events.h"

#include <nlohmann/json.hpp>

#include "lumenwick/account/pairing.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/platform/shell_port.h"

namespace lumenwick::commands {

// The emitters elsewhere use their own names for the same events.
static_assert(kStatusChanged == driver::kStatusChangedEvent);
static_assert(kSettingsSyncChanged == driver::kSettingsSyncChangedEvent);
static_assert(kSessionConnected == pairing::kSessionConnectedEvent);
static_assert(kPairingExpired == pairing::kPairingExpiredEvent);

void emit_event(platform::ShellPort* shell, std::string_view event,
                const nlohmann::ordered_json& payload) {
  if (!shell) return;
  try {
    (void)shell->emit(event, payload);
  } catch (...) {
    // A failed emission is ignored.
  }
}

}  // namespace lumenwick::commands
