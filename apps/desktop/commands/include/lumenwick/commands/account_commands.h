#pragma once
// The pairing and account commands: pairing through the browser, signing out, the Razo do Dova
// opt-in and the service's public pages.

#include <string>

#include "lumenwick/commands/registry.h"

namespace lumenwick::commands {

inline constexpr std::string_view kOpenUrlError = "Failed to open URL: {}";

// {"pair_url": ...}.
Answer start_pairing(const CommandContext& ctx);
Answer open_pairing_url_again(const CommandContext& ctx);
Answer cancel_pairing(const CommandContext& ctx);
// Takes the driver out of its slot, stops it without holding the lock, parks the system-event
// receiver it hands back, unlinks the device when it can and deletes the credentials.
Answer sign_out(const CommandContext& ctx);
Answer update_wall_rest_opt_in(const CommandContext& ctx, bool opt_in);
// {"has_session","handle","email","wall_rest_opt_in"}.
Answer get_wall_settings(const CommandContext& ctx);
// Opens http, https, mailto and tel addresses only.
Answer open_wall_url(const CommandContext& ctx, const std::string& url);

// What get_wall_settings answers; the default one when there is nothing to read.
struct WallSettingsPayload {
  bool has_session = false;
  std::optional<std::string> handle;
  std::optional<std::string> email;
  bool wall_rest_opt_in = false;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const WallSettingsPayload&, const WallSettingsPayload&) = default;
};

}  // namespace lumenwick::commands
