#pragma once
// The blocking tasks behind the catalog commands. Each builds its own service client, makes one
// catalog fetch from the base URL it was handed, and releases the client.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::catalog_tasks {

// get_catalog: the fetched catalog, or the built-in one on any failure (dropped silently).
watched_apps::Catalog get_catalog(const sync::ClientOptions& options, std::string base_url);

// get_watched_apps_catalog: the same choice, only its applications.
std::vector<watched_apps::CatalogApp> get_watched_apps_catalog(const sync::ClientOptions& options,
                                                               std::string base_url);

// sync_catalog_now: the fetch's result unchanged, no fallback.
sync::SyncResult<watched_apps::Catalog> sync_catalog_now(const sync::ClientOptions& options,
                                                         std::string base_url);

// What sync_catalog_now answers the user when the fetch failed: writes the diagnostic line
// "Sync Now: catalog fetch from {} failed: {}" (base URL, error text) and gives "can't reach {}",
// "{} timed out", "network error reaching {}", "{} sent an unreadable catalog" or
// "{} returned HTTP {}" with the host of the base URL.
std::string sync_catalog_failure(const app::AppHandle& app, std::string_view base_url,
                                 const sync::SyncError& error);

// {"ok":true,"total_apps":n}.
struct SyncCatalogNowResponse {
  bool ok = true;
  std::uint32_t total_apps = 0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const SyncCatalogNowResponse&, const SyncCatalogNowResponse&) = default;
};

}  // namespace lumenwick::catalog_tasks
