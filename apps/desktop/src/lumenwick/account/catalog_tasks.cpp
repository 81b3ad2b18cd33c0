#include "lumenwick/account/catalog_tasks.h"

#include <utility>

#include <fmt/format.h>

#include "lumenwick/config/config_rules.h"
#include "lumenwick/sync/catalog_fetch.h"

namespace lumenwick::catalog_tasks {

watched_apps::Catalog get_catalog(const sync::ClientOptions& options, std::string base_url) {
  sync::SyncClient client(options);
  return sync::catalog_or_bundled(client.fetch_catalog(base_url));
}

std::vector<watched_apps::CatalogApp> get_watched_apps_catalog(const sync::ClientOptions& options,
                                                               std::string base_url) {
  return get_catalog(options, std::move(base_url)).apps;
}

sync::SyncResult<watched_apps::Catalog> sync_catalog_now(const sync::ClientOptions& options,
                                                         std::string base_url) {
  sync::SyncClient client(options);
  return client.fetch_catalog(base_url);
}

std::string sync_catalog_failure(const app::AppHandle& app, std::string_view base_url,
                                 const sync::SyncError& error) {
  app.diagnostic(
      fmt::format("Sync Now: catalog fetch from {} failed: {}", base_url, error.to_string()));
  return sync::catalog_failure_text(error, config::host_of_url(base_url));
}

nlohmann::ordered_json SyncCatalogNowResponse::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = ok;
  out["total_apps"] = total_apps;
  return out;
}

}  // namespace lumenwick::catalog_tasks
