#pragma once
// Where the application's files live.

#include <expected>
#include <filesystem>
#include <string>

#include "lumenwick/app/app_handle.h"

namespace lumenwick::driver::paths {

// The per-user application data directory the window shell reports, or
// "Failed to get app data dir: {}" with the shell's error. Does not create it.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const app::AppHandle& app);

}  // namespace lumenwick::driver::paths
