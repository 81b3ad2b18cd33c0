#pragma once
// The driver's view of the window shell (platform::ShellPort) on GTK: the per-user data
// directory, events to every page, and the status-bar title.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/platform/shell_port.h"
#include "lumenwick/shell/gtk/executor.h"

namespace lumenwick::shell::gtk {

class ListenedEvents;
class Shell;
class StatusBarIcon;

// The application's identifier, which names its data directory.
inline constexpr std::string_view kAppIdentifier = "com.lumenwick.desktop";

// $XDG_DATA_HOME/com.lumenwick.desktop when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/com.lumenwick.desktop; an error when neither is set. Either value may be
// null (unset).
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const char* xdg_data_home,
                                                                       const char* home);
// The same from this process's environment.
std::expected<std::filesystem::path, std::string> app_data_dir_from_environment();

// Threads: any thread (see platform::ShellPort), made on the main thread. Events that some page
// listens to are handed to the main loop; the shell may be gone by then, and the event is then
// dropped.
class GtkShellPort final : public platform::ShellPort {
 public:
  GtkShellPort(std::weak_ptr<Shell> shell, MainThreadExecutor executor,
               std::expected<std::filesystem::path, std::string> data_dir,
               std::shared_ptr<StatusBarIcon> tray);

  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<bool, std::string> set_tray_title(std::string_view tray_id,
                                                  std::string_view title) override;

 private:
  std::weak_ptr<Shell> shell_;
  // An event that no page listens to is dropped here, so that it does not wake the main loop.
  std::shared_ptr<const ListenedEvents> listened_;
  MainThreadExecutor executor_;
  std::expected<std::filesystem::path, std::string> data_dir_;
  // The status-bar title goes to it straight from the caller's thread (the driver's): it must
  // not wait for the main loop, which may itself be waiting for the driver. May be empty.
  std::shared_ptr<StatusBarIcon> tray_;
};

}  // namespace lumenwick::shell::gtk
