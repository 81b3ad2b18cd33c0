#include "lumenwick/shell/app_state.h"

#include <functional>
#include <utility>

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

pairing::PairingPorts pairing_ports(const AppState& state) {
  return {.pairing = state.pairing,
          .server_url = &driver::Driver::resolve_server_url,
          .start_driver = [driver = state.driver, receiver = state.system_events,
                           probe = state.idle_probe](const app::AppHandle& app,
                                                     std::function<void()> on_ready) {
            driver::start_driver_if_linked(app, driver, receiver, probe, std::move(on_ready));
          }};
}

}  // namespace lumenwick::shell
