#include "lumenwick/shell/app_state.h"

#include <fmt/format.h>

namespace lumenwick::shell {

AppState AppState::create(platform::SystemEventReceiver receiver, IdleProbe probe) {
  AppState state;
  state.driver = std::make_shared<util::Guarded<std::optional<driver::Driver>>>();
  state.pairing = std::make_shared<util::Guarded<std::optional<PairingSession>>>();
  state.system_events =
      std::make_shared<util::Guarded<std::optional<platform::SystemEventReceiver>>>(
          std::optional<platform::SystemEventReceiver>(std::move(receiver)));
  state.idle_probe = std::move(probe);
  return state;
}

std::string lock_error(std::string_view failure) { return fmt::format("Lock error: {}", failure); }

}  // namespace lumenwick::shell
