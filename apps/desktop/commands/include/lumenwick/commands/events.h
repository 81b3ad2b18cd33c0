#pragma once
// The events that the application sends to every page. Each goes through the window shell's
// emission (platform::ShellPort::emit); a failed emission is ignored.

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/driver/service_round.h"

namespace lumenwick::platform {
class ShellPort;
}

namespace lumenwick::commands {

inline constexpr std::string_view kStatusChanged = "status-changed";
inline constexpr std::string_view kSettingsSyncChanged = "settings-sync-changed";
inline constexpr std::string_view kSessionConnected = "session-connected";
inline constexpr std::string_view kPairingExpired = "pairing-expired";
// The driver sends it when the service no longer knows this computer.
inline constexpr std::string_view kUnlinked = driver::kUnlinkedEvent;
inline constexpr std::string_view kShowAccountSettings = "lw:show-account-settings";
inline constexpr std::string_view kAppearanceChanged = "lw:appearance-changed";

inline constexpr std::array<std::string_view, 7> kEvents = {
    kStatusChanged, kSettingsSyncChanged, kSessionConnected, kPairingExpired,
    kUnlinked,      kShowAccountSettings, kAppearanceChanged};

// Emits `event` with `payload` to every page; a failure (or a missing shell) is ignored.
void emit_event(platform::ShellPort* shell, std::string_view event,
                const nlohmann::ordered_json& payload);

}  // namespace lumenwick::commands
