#pragma once
// The driver's view of the window shell (platform::ShellPort) on GTK: the per-user data
// directory, events to every page, and the status-bar title.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/platform/shell_port.h"
#include "lumenwick/shell/gtk/executor.h"

namespace lumenwick::shell::gtk {

class Shell;

// The application's identifier, which names its data directory.
inline constexpr std::string_view kAppIdentifier = "com.lumenwick.desktop";

// $XDG_DATA_HOME/com.lumenwick.desktop when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/com.lumenwick.desktop; an error when neither is set. Either value may be
// null (unset).
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const char* xdg_data_home,
                                                                       const char* home);
// The same from this process's environment.
std::expected<std::filesystem::path, std::string> app_data_dir_from_environment();

// Sets the title of the status-bar icon `tray_id`: false when there is no such icon. Called on
// the caller's thread (the driver's), so it must be safe there; it must not wait for the main
// loop, which may itself be waiting for the driver.
using TrayTitleFn =
    std::function<std::expected<bool, std::string>(std::string_view tray_id, std::string_view)>;

// Threads: any thread (see platform::ShellPort). Events are handed to the main loop; the shell
// may be gone by then, and the event is then dropped.
class GtkShellPort final : public platform::ShellPort {
 public:
  GtkShellPort(std::weak_ptr<Shell> shell, MainThreadExecutor executor,
               std::expected<std::filesystem::path, std::string> data_dir, TrayTitleFn tray_title);

  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<bool, std::string> set_tray_title(std::string_view tray_id,
                                                  std::string_view title) override;

 private:
  std::weak_ptr<Shell> shell_;
  MainThreadExecutor executor_;
  std::expected<std::filesystem::path, std::string> data_dir_;
  TrayTitleFn tray_title_;
};

}  // namespace lumenwick::shell::gtk
