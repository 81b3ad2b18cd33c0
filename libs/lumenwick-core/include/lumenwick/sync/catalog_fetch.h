#pragma once
// The watched-apps catalog from the service (GET "/v1/watched-apps/catalog", no authorization),
// reduced to the macOS identifiers with the built-in catalog as the fallback. The call itself is
// SyncClient::fetch_catalog (client.h); these are the rules around it.

#include <string>
#include <string_view>

#include "lumenwick/sync/client.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::sync {

// The service's catalog reduced for "macos" (entries without a bundle identifier drop out,
// exe_id is cleared, the order stays). When the service listed at least one application and none
// is left, the whole built-in catalog stands in; an empty service list stays empty.
watched_apps::Catalog reduce_service_catalog(watched_apps::Catalog service);

// The fetched catalog, or the built-in catalog on any failure (the error is dropped).
watched_apps::Catalog catalog_or_bundled(const SyncResult<watched_apps::Catalog>& fetched);

// The words for the user when a catalog fetch from `host` failed:
// "can't reach {}", "{} timed out", "network error reaching {}", "{} sent an unreadable catalog",
// "{} returned HTTP {}".
std::string catalog_failure_text(const SyncError& error, std::string_view host);

}  // namespace lumenwick::sync
