#pragma once
// The watched-apps catalog commands. All three need a running driver for the service's address;
// the fetch runs without the driver slot's lock.

#include "lumenwick/commands/registry.h"

namespace lumenwick::commands {

// The fetched catalog, or the built-in one when the fetch fails.
Answer get_catalog(const CommandContext& ctx);
// The same, its applications alone (a JSON array).
Answer get_watched_apps_catalog(const CommandContext& ctx);
// Fetches without fallback and has the driver adopt the catalog: {"ok":true,"total_apps":n}.
Answer sync_catalog_now(const CommandContext& ctx);

}  // namespace lumenwick::commands
