#include "lumenwick/usage/usage_categories.h"

#include <array>

#include "lumenwick/json/read.h"

namespace lumenwick::usage_categories {

namespace {

// The compiled-in usage categories document.
constexpr std::string_view kBundledText = R"categories({
  "version": 1,
  "_note": "Applications outside the watched-apps catalog, grouped into usage categories for the reports. ids mixes macOS bundle identifiers and lower-case Windows process image names; they are compared ignoring ASCII case, and the first entry naming an identifier wins. always_active marks applications in use without keyboard or mouse input (calls, video).",
  "apps": [
    {"name": "Google Chrome", "ids": ["com.google.Chrome", "chrome.exe"], "category": "Browsers"},
    {"name": "Microsoft Edge", "ids": ["com.microsoft.edgemac", "msedge.exe"], "category": "Browsers"},
    {"name": "Firefox", "ids": ["org.mozilla.firefox", "firefox.exe"], "category": "Browsers"},
    {"name": "Safari", "ids": ["com.apple.Safari"], "category": "Browsers"},
    {"name": "Arc", "ids": ["company.thebrowser.Browser", "arc.exe"], "category": "Browsers"},
    {"name": "Brave", "ids": ["com.brave.Browser", "brave.exe"], "category": "Browsers"},
    {"name": "Slack", "ids": ["com.tinyspeck.slackmacgap", "slack.exe"], "category": "Communication"},
    {"name": "Discord", "ids": ["com.hnc.Discord", "discord.exe"], "category": "Communication"},
    {"name": "Telegram", "ids": ["ru.keepcoder.Telegram", "telegram.exe"], "category": "Communication"},
    {"name": "WhatsApp", "ids": ["net.whatsapp.WhatsApp", "whatsapp.exe"], "category": "Communication"},
    {"name": "Mail", "ids": ["com.apple.mail"], "category": "Communication"},
    {"name": "Outlook", "ids": ["com.microsoft.Outlook", "olk.exe", "outlook.exe"], "category": "Communication"},
    {"name": "Zoom", "ids": ["us.zoom.xos", "zoom.exe"], "category": "Meetings", "always_active": true},
    {"name": "Microsoft Teams", "ids": ["com.microsoft.teams2", "ms-teams.exe", "teams.exe"], "category": "Meetings", "always_active": true},
    {"name": "Google Meet (PWA)", "ids": ["com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan"], "category": "Meetings", "always_active": true},
    {"name": "FaceTime", "ids": ["com.apple.FaceTime"], "category": "Meetings", "always_active": true},
    {"name": "Webex", "ids": ["Cisco-Systems.Spark", "webex.exe", "ciscocollabhost.exe"], "category": "Meetings", "always_active": true},
    {"name": "Notion", "ids": ["notion.id", "notion.exe"], "category": "Writing & Notes"},
    {"name": "Obsidian", "ids": ["md.obsidian", "obsidian.exe"], "category": "Writing & Notes"},
    {"name": "Microsoft Word", "ids": ["com.microsoft.Word", "winword.exe"], "category": "Writing & Notes"},
    {"name": "Microsoft Excel", "ids": ["com.microsoft.Excel", "excel.exe"], "category": "Office"},
    {"name": "PowerPoint", "ids": ["com.microsoft.Powerpoint", "powerpnt.exe"], "category": "Office"},
    {"name": "Spotify", "ids": ["com.spotify.client", "spotify.exe"], "category": "Media"},
    {"name": "Finder", "ids": ["com.apple.finder"], "category": "System"},
    {"name": "File Explorer", "ids": ["explorer.exe"], "category": "System"},
    {"name": "Windows Terminal", "ids": ["windowsterminal.exe"], "category": "Terminals"}
  ]
}
)categories";

// The login window, the screen saver, and the Windows lock and logon screens.
constexpr std::array<std::string_view, 4> kExcluded{
    "com.apple.loginwindow", "com.apple.ScreenSaver.Engine", "lockapp.exe", "logonui.exe"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::vector<UsageCategory> read_bundled() {
  auto file = UsageCategoriesFile::from_json_string(kBundledText);
  if (!file) return {};
  return std::move(file->apps);
}

}  // namespace

std::expected<UsageCategory, json::Error> read_usage_category(json::Source& src) {
  static const json::Fields<UsageCategory> fields{
      json::field("name", &UsageCategory::name, json::read_string),
      json::field("ids", &UsageCategory::ids, json::vector_of(json::read_string)),
      json::field("category", &UsageCategory::category, json::read_string),
      json::field("always_active", &UsageCategory::always_active, json::read_bool,
                  json::Presence::Defaulted)};
  return json::read_record<UsageCategory>(src, "UsageCategory", fields);
}

std::expected<UsageCategoriesFile, json::Error> read_usage_categories_file(json::Source& src) {
  static const json::Fields<UsageCategoriesFile> fields{
      json::field("version", &UsageCategoriesFile::version, json::read_u32),
      json::field("apps", &UsageCategoriesFile::apps, json::vector_of(read_usage_category),
                  json::Presence::Defaulted)};
  return json::read_record<UsageCategoriesFile>(src, "UsageCategoriesFile", fields);
}

std::expected<UsageCategoriesFile, json::Error> UsageCategoriesFile::from_json_string(
    std::string_view text) {
  return json::parse_text(text, read_usage_categories_file);
}

std::string_view bundled_text() { return kBundledText; }

const std::vector<UsageCategory>& bundled() {
  // Initialised once, on first use; concurrent first callers wait for it.
  static const std::vector<UsageCategory> list = read_bundled();
  return list;
}

const UsageCategory* find(std::string_view app_id) {
  for (const auto& entry : bundled()) {
    for (const auto& id : entry.ids) {
      if (equals_ignore_ascii_case(id, app_id)) return &entry;
    }
  }
  return nullptr;
}

std::string category_for(std::string_view app_id,
                         const std::vector<watched_apps::CatalogApp>& catalog_apps) {
  for (const auto& app : catalog_apps) {
    if (equals_ignore_ascii_case(app.bundle_id, app_id) ||
        (app.exe_id && equals_ignore_ascii_case(*app.exe_id, app_id))) {
      return app.category;
    }
  }
  if (const UsageCategory* entry = find(app_id)) return entry->category;
  return "Other";
}

bool is_excluded_from_usage(std::string_view app_id) {
  for (std::string_view excluded : kExcluded) {
    if (equals_ignore_ascii_case(excluded, app_id)) return true;
  }
  return false;
}

}  // namespace lumenwick::usage_categories
