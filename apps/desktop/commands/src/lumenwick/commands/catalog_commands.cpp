#include "lumenwick/commands/catalog_commands.h"

#include <nlohmann/json.hpp>

#include "internal.h"
#include "lumenwick/account/catalog_tasks.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::commands {
namespace {

// The service's address, resolved under the driver slot's lock; the lock is released before
// any fetch.
std::expected<std::string, std::string> base_url(const CommandContext& ctx) {
  return shell::with_driver(ctx.state.driver,
                            [](const driver::Driver& d) -> std::expected<std::string, std::string> {
                              return driver::Driver::resolve_server_url(d.data_dir());
                            });
}

}  // namespace

Answer get_catalog(const CommandContext& ctx) {
  auto base = base_url(ctx);
  if (!base) return std::unexpected(base.error());
  auto catalog = detail::join_blocking(
      [&] { return catalog_tasks::get_catalog(ctx.app.client_options, *base); });
  if (!catalog) return std::unexpected(catalog.error());
  return watched_apps::catalog_json(*catalog);
}

Answer get_watched_apps_catalog(const CommandContext& ctx) {
  auto base = base_url(ctx);
  if (!base) return std::unexpected(base.error());
  auto apps = detail::join_blocking(
      [&] { return catalog_tasks::get_watched_apps_catalog(ctx.app.client_options, *base); });
  if (!apps) return std::unexpected(apps.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& app : *apps) out.push_back(watched_apps::catalog_app_json(app));
  return out;
}

Answer sync_catalog_now(const CommandContext& ctx) {
  auto base = base_url(ctx);
  if (!base) return std::unexpected(base.error());
  auto fetched = detail::join_blocking(
      [&] { return catalog_tasks::sync_catalog_now(ctx.app.client_options, *base); });
  if (!fetched) return std::unexpected(fetched.error());
  if (!*fetched) {
    return std::unexpected(catalog_tasks::sync_catalog_failure(ctx.app, *base, fetched->error()));
  }
  auto count = shell::with_driver(ctx.state.driver, [&](const driver::Driver& d) {
    return d.sync_catalog_now(std::move(**fetched));
  });
  if (!count) return std::unexpected(count.error());
  return catalog_tasks::SyncCatalogNowResponse{.ok = true, .total_apps = *count}.to_json();
}

}  // namespace lumenwick::commands
