#include "lumenwick/linux/gio_app_name_resolver.h"

#include <gio/gdesktopappinfo.h>

#include <utility>

namespace lumenwick::linux_impl {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A desktop-file id names a file, never a path.
bool is_desktop_id(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (const char c : id) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

GioAppNameResolver::GioAppNameResolver(std::vector<watched_apps::CatalogApp> catalog_apps)
    : catalog_apps_(std::move(catalog_apps)) {}

std::optional<std::string> GioAppNameResolver::display_name(std::string_view app_id) const {
  for (const auto& app : catalog_apps_) {
    if (equal_ignoring_ascii_case(app.bundle_id, app_id)) return app.name;
  }
  if (!is_desktop_id(app_id)) return std::nullopt;
  std::string file(app_id);
  if (!file.ends_with(".desktop")) file += ".desktop";
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(file.c_str());
  if (info == nullptr) return std::nullopt;
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

}  // namespace lumenwick::linux_impl
