#pragma once
// Where the application's files live.

#include "lumenwick/app/app_handle.h"

namespace lumenwick::driver::paths {

// The per-user application data directory (see app::resolve_data_dir).
using app::resolve_data_dir;

}  // namespace lumenwick::driver::paths
