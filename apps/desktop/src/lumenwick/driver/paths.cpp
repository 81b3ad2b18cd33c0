#include "lumenwick/driver/paths.h"

#include <fmt/format.h>

#include "lumenwick/platform/shell_port.h"

namespace lumenwick::driver::paths {

std::expected<std::filesystem::path, std::string> resolve_data_dir(const app::AppHandle& app) {
  if (!app.shell) {
    return std::unexpected(std::string("Failed to get app data dir: no window shell"));
  }
  auto dir = app.shell->app_data_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to get app data dir: {}", dir.error()));
  return std::move(*dir);
}

}  // namespace lumenwick::driver::paths
