#pragma once
// The watched-apps catalog: the work applications whose use inside a downtime window counts against
// the user. One catalog is compiled in; the service serves documents of the same JSON form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::watched_apps {

// One application of the catalog.
struct CatalogApp {
  std::string name;       // display name ("Visual Studio Code")
  std::string bundle_id;  // macOS bundle identifier; empty for a Windows-only application
  std::string category;   // category name ("Editors & IDEs")
  // Lower-case process image name of the Windows build ("code.exe"); absent for a macOS-only
  // application and after Catalog::for_platform.
  std::optional<std::string> exe_id;

  friend bool operator==(const CatalogApp&, const CatalogApp&) = default;
};

struct Catalog {
  std::uint32_t version = 0;
  std::vector<CatalogApp> apps;  // in document order

  // Reduces the catalog to one identifier per application for `platform` (compared exactly):
  //   "macos":   keeps the applications with a non-empty bundle_id;
  //   "windows": keeps the applications with an exe_id (even an empty one), which becomes the
  //              bundle_id;
  //   anything else keeps none.
  // Every kept application has exe_id absent; the version and the order stay.
  Catalog for_platform(std::string_view platform) &&;
  Catalog for_platform(std::string_view platform) const&;

  // Reads a catalog document (object or [version, apps] array); errors carry " at line L column C".
  static std::expected<Catalog, json::Error> from_json_string(std::string_view text);
  // Reads an already parsed catalog document; errors carry no position.
  static std::expected<Catalog, json::Error> from_json_value(const nlohmann::json& value);

  // Compact: {"version":n,"apps":[...]}.
  std::string to_json_string() const;

  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// Record readers over a JSON source (the forms of the catalog document).
std::expected<CatalogApp, json::Error> read_catalog_app(json::Source& src);
std::expected<Catalog, json::Error> read_catalog(json::Source& src);

// Written forms: an application is "name", "bundle_id", "category" and "exe_id" only when present;
// a catalog is "version" then "apps".
nlohmann::ordered_json catalog_app_json(const CatalogApp& app);
nlohmann::ordered_json catalog_apps_json(const std::vector<CatalogApp>& apps);
nlohmann::ordered_json catalog_json(const Catalog& catalog);

// The compiled-in catalog document (version 2, 59 applications in alphabetical order of name).
std::string_view bundled_catalog_text();

// The compiled-in catalog read and reduced for "macos"; read afresh at every call. Gives version 0
// with no applications if the text were unreadable.
Catalog bundled_catalog();

}  // namespace lumenwick::watched_apps
