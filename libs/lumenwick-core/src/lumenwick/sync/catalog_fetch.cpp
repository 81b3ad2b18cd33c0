#include "lumenwick/sync/catalog_fetch.h"

#include <fmt/format.h>

namespace lumenwick::sync {

watched_apps::Catalog reduce_service_catalog(watched_apps::Catalog service) {
  const bool listed_any = !service.apps.empty();
  watched_apps::Catalog reduced = std::move(service).for_platform("macos");
  if (listed_any && reduced.apps.empty()) return watched_apps::bundled_catalog();
  return reduced;
}

watched_apps::Catalog catalog_or_bundled(const SyncResult<watched_apps::Catalog>& fetched) {
  if (fetched) return *fetched;
  return watched_apps::bundled_catalog();
}

std::string catalog_failure_text(const SyncError& error, std::string_view host) {
  if (const auto* t = error.get_if<SyncError::Transport>()) {
    if (t->error.connect) return fmt::format("can't reach {}", host);
    if (t->error.timeout) return fmt::format("{} timed out", host);
    return fmt::format("network error reaching {}", host);
  }
  if (error.is<SyncError::Json>()) return fmt::format("{} sent an unreadable catalog", host);
  if (const auto* s = error.get_if<SyncError::Server>()) {
    return fmt::format("{} returned HTTP {}", host, s->status);
  }
  // No other error comes out of a catalog fetch.
  return fmt::format("network error reaching {}", host);
}

SyncResult<watched_apps::Catalog> SyncClient::fetch_catalog(std::string_view base_url) {
  const Request request = Request::get(std::string(base_url) + "/v1/watched-apps/catalog");
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->is_success()) return std::unexpected(server_error(*response));
  // The whole body first; then it is decoded here, so a body that is not a catalog is a JSON
  // error rather than the HTTP layer's.
  if (response->body_error) return std::unexpected(SyncError::transport(*response->body_error));
  auto catalog = watched_apps::Catalog::from_json_string(response->body);
  if (!catalog) return std::unexpected(SyncError{SyncError::Json{catalog.error()}});
  return reduce_service_catalog(std::move(*catalog));
}

}  // namespace lumenwick::sync
