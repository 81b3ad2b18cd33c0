#include "lumenwick/app/app_handle.h"

#include <fmt/format.h>

#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/platform/shell_port.h"

namespace lumenwick::app {

void AppHandle::diagnostic(std::string_view text) const {
  if (diagnostics) diagnostics->line(text);
}

std::expected<std::filesystem::path, std::string> resolve_data_dir(const AppHandle& app) {
  if (!app.shell) {
    return std::unexpected(std::string("Failed to get app data dir: no window shell"));
  }
  auto dir = app.shell->app_data_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to get app data dir: {}", dir.error()));
  return std::move(*dir);
}

}  // namespace lumenwick::app
