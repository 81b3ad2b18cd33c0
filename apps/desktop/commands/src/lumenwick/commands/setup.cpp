#include "lumenwick/commands/setup.h"

#include <fmt/format.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/commands/tray.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/paths.h"
#include "lumenwick/driver/status.h"

namespace lumenwick::commands {

TrayLook tray_look(bool linked, bool with_image) {
  return TrayLook{.id = std::string(driver::kTrayId),
                  .tooltip = std::string(kTrayTooltip),
                  .title = linked ? "0" : "",
                  .with_image = with_image,
                  .menu = {{std::string(kTrayOpen), "Open Lumenwick"},
                           {std::string(kTrayReports), "Reports"},
                           {"", ""},
                           {std::string(kTrayQuit), "Quit Lumenwick"}},
                  .menu_on_left_click = false};
}

std::expected<shell::AppState, std::string> setup_app(const SetupInputs& inputs) {
  const app::AppHandle& app = inputs.app;
  auto data_dir = driver::paths::resolve_data_dir(app);
  if (!data_dir) return std::unexpected(data_dir.error());

  const credentials::CredentialsStore store(app.secrets);
  const bool linked = store.is_linked(credentials::credentials_path(*data_dir));
  const std::filesystem::path settings_path = *data_dir / settings::kSettingsFile;

  if (inputs.windows && inputs.windows->exists(kMainWindow)) {
    const auto appearance = settings::SettingsStore::load(settings_path).appearance;
    (void)inputs.windows->set_theme(kMainWindow, theme_of(appearance));
  }

  settings::AppSettings stored = settings::SettingsStore::load(settings_path);
  if (!stored.autostart_default_applied) {
    auto enabled = inputs.launch_at_login
                       ? inputs.launch_at_login->enable()
                       : std::expected<void, std::string>(std::unexpect, "no launch agent");
    if (!enabled) app.diagnostic(fmt::format("Failed to enable autostart: {}", enabled.error()));
    // Set whatever the enable gave, so a refusing launch agent is not asked on every start.
    stored.autostart_default_applied = true;
    if (auto saved = settings::SettingsStore::save(settings_path, stored); !saved) {
      app.diagnostic(fmt::format("Failed to save autostart settings: {}", saved.error()));
    }
  }

  if (inputs.tray_icon) {
    if (auto built = inputs.tray_icon->build(tray_look(linked, inputs.image_decoded)); !built) {
      return std::unexpected(built.error());
    }
  }
  if (inputs.windows) (void)inputs.windows->set_activation_policy(ActivationPolicy::Accessory);

  auto [sender, receiver] = util::channel<platform::SystemEvent>();
  if (inputs.monitor) inputs.monitor->start(std::move(sender));

  shell::AppState state = shell::AppState::create(std::move(receiver), inputs.idle_probe);
  driver::start_driver_if_linked(app, state.driver, state.system_events, state.idle_probe);
  return state;
}

}  // namespace lumenwick::commands
