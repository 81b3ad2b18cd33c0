#pragma once
// Application names on Linux: the catalog's name for an identifier of the watched-apps catalog
// (the activity monitor reports those for the applications it maps), else the Name of the
// installed desktop entry that the identifier names, through GIO's GDesktopAppInfo. The monitor
// reports a desktop-file id ("org.gnome.Nautilus" or "org.gnome.Nautilus.desktop") or a
// lower-case WM_CLASS ("firefox"), which is then looked up as "<id>.desktop".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/app_name_resolver.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::linux_impl {

class GioAppNameResolver final : public platform::AppNameResolver {
 public:
  // `catalog_apps`: usually watched_apps::bundled_catalog().apps.
  explicit GioAppNameResolver(std::vector<watched_apps::CatalogApp> catalog_apps);

  std::optional<std::string> display_name(std::string_view app_id) const override;

 private:
  std::vector<watched_apps::CatalogApp> catalog_apps_;
};

}  // namespace lumenwick::linux_impl
