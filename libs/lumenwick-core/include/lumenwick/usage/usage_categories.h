#pragma once
// Usage categories: the built-in categories of applications the watched-apps catalog does not list
// (browsers, chat, meetings, office...), the category lookup and the applications never counted as
// usage.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/json/error.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::usage_categories {

// One application of the built-in usage categories.
struct UsageCategory {
  std::string name;              // display name ("Google Chrome")
  std::vector<std::string> ids;  // macOS bundle identifiers and Windows process image names
  std::string category;          // category name ("Browsers")
  // Counts as in use without keyboard or mouse input (calls, video).
  bool always_active = false;

  friend bool operator==(const UsageCategory&, const UsageCategory&) = default;
};

// The usage categories document.
struct UsageCategoriesFile {
  std::uint32_t version = 0;
  std::vector<UsageCategory> apps;

  // Reads the document (object or [version, apps] array); errors carry " at line L column C".
  static std::expected<UsageCategoriesFile, json::Error> from_json_string(std::string_view text);

  friend bool operator==(const UsageCategoriesFile&, const UsageCategoriesFile&) = default;
};

std::expected<UsageCategory, json::Error> read_usage_category(json::Source& src);
std::expected<UsageCategoriesFile, json::Error> read_usage_categories_file(json::Source& src);

// The compiled-in usage categories document (version 1, 26 applications).
std::string_view bundled_text();

// The built-in list, read once for the process on first use (concurrent first callers wait for
// that one reading) and shared read-only afterwards. Empty if the text were unreadable.
const std::vector<UsageCategory>& bundled();

// The first built-in entry one of whose ids equals `app_id` ignoring ASCII case (entries and their
// ids in list order), or nullptr. The entry lives as long as the process.
const UsageCategory* find(std::string_view app_id);

// The category of an application: the first catalog application whose bundle_id (or exe_id, when
// present) equals `app_id` ignoring ASCII case, else the built-in entry of find(), else "Other".
std::string category_for(std::string_view app_id,
                         const std::vector<watched_apps::CatalogApp>& catalog_apps);

// True for the login window, the screen saver and the Windows lock and logon screens (ignoring
// ASCII case): time in front of them is never usage.
bool is_excluded_from_usage(std::string_view app_id);

}  // namespace lumenwick::usage_categories
