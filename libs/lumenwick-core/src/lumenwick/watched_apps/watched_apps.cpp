#include "lumenwick/watched_apps/watched_apps.h"

#include <utility>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"

namespace lumenwick::watched_apps {

namespace {

// The compiled-in catalog document. Entries stay in alphabetical order of name, ignoring case.
constexpr std::string_view kBundledCatalogText = R"catalog({
  "version": 2,
  "_note": "Work applications watched during the downtime window, in alphabetical order of name (ignoring case). bundle_id is the macOS bundle identifier and is empty for an application that exists only on Windows; exe_id is the lower-case process image name of the Windows build and is left out for an application that exists only on macOS. category is one of: Editors & IDEs, AI Coding, Terminals, Git Clients, Database Clients, API Clients, Containers & Deploy, Design, Productivity & Tools.",
  "apps": [
    {"name": "Alacritty", "bundle_id": "org.alacritty", "category": "Terminals", "exe_id": "alacritty.exe"},
    {"name": "Alfred", "bundle_id": "com.runningwithcrayons.Alfred", "category": "Productivity & Tools"},
    {"name": "Android Studio", "bundle_id": "com.google.android.studio", "category": "Editors & IDEs", "exe_id": "studio64.exe"},
    {"name": "BBEdit", "bundle_id": "com.barebones.bbedit", "category": "Editors & IDEs"},
    {"name": "Beekeeper Studio", "bundle_id": "io.beekeeperstudio.app", "category": "Database Clients", "exe_id": "beekeeper-studio.exe"},
    {"name": "Claude", "bundle_id": "com.anthropic.claudefordesktop", "category": "AI Coding", "exe_id": "claude.exe"},
    {"name": "CLion", "bundle_id": "com.jetbrains.CLion", "category": "Editors & IDEs", "exe_id": "clion64.exe"},
    {"name": "cmux", "bundle_id": "com.cmuxterm.app", "category": "AI Coding"},
    {"name": "Codex", "bundle_id": "com.openai.codex", "category": "AI Coding", "exe_id": "codex.exe"},
    {"name": "Cursor", "bundle_id": "com.todesktop.230313mzl4w4u92", "category": "Editors & IDEs", "exe_id": "cursor.exe"},
    {"name": "DataGrip", "bundle_id": "com.jetbrains.datagrip", "category": "Database Clients", "exe_id": "datagrip64.exe"},
    {"name": "DataSpell", "bundle_id": "com.jetbrains.dataspell", "category": "Editors & IDEs", "exe_id": "dataspell64.exe"},
    {"name": "DBeaver", "bundle_id": "org.jkiss.dbeaver.core.product", "category": "Database Clients", "exe_id": "dbeaver.exe"},
    {"name": "Docker Desktop", "bundle_id": "com.docker.docker", "category": "Containers & Deploy", "exe_id": "docker desktop.exe"},
    {"name": "Emacs", "bundle_id": "org.gnu.Emacs", "category": "Editors & IDEs", "exe_id": "emacs.exe"},
    {"name": "Figma", "bundle_id": "com.figma.Desktop", "category": "Design", "exe_id": "figma.exe"},
    {"name": "Fork", "bundle_id": "com.DanPristupov.Fork", "category": "Git Clients", "exe_id": "fork.exe"},
    {"name": "Ghostty", "bundle_id": "com.mitchellh.ghostty", "category": "Terminals"},
    {"name": "GitHub Desktop", "bundle_id": "com.github.GitHubClient", "category": "Git Clients", "exe_id": "githubdesktop.exe"},
    {"name": "GitKraken", "bundle_id": "com.axosoft.gitkraken", "category": "Git Clients", "exe_id": "gitkraken.exe"},
    {"name": "GitUp", "bundle_id": "com.gitup.GitUp", "category": "Git Clients"},
    {"name": "GoLand", "bundle_id": "com.jetbrains.goland", "category": "Editors & IDEs", "exe_id": "goland64.exe"},
    {"name": "Hyper", "bundle_id": "co.zeit.hyper", "category": "Terminals", "exe_id": "hyper.exe"},
    {"name": "Insomnia", "bundle_id": "com.insomnia.app", "category": "API Clients", "exe_id": "insomnia.exe"},
    {"name": "IntelliJ IDEA", "bundle_id": "com.jetbrains.intellij", "category": "Editors & IDEs", "exe_id": "idea64.exe"},
    {"name": "iTerm2", "bundle_id": "com.googlecode.iterm2", "category": "Terminals"},
    {"name": "kitty", "bundle_id": "net.kovidgoyal.kitty", "category": "Terminals"},
    {"name": "MacVim", "bundle_id": "org.vim.MacVim", "category": "Editors & IDEs"},
    {"name": "MongoDB Compass", "bundle_id": "com.mongodb.compass", "category": "Database Clients", "exe_id": "mongodbcompass.exe"},
    {"name": "Nova", "bundle_id": "com.panic.Nova", "category": "Editors & IDEs"},
    {"name": "OrbStack", "bundle_id": "dev.kdrag0n.MacVirt", "category": "Containers & Deploy"},
    {"name": "pgAdmin 4", "bundle_id": "org.pgadmin.pgadmin4", "category": "Database Clients", "exe_id": "pgadmin4.exe"},
    {"name": "PhpStorm", "bundle_id": "com.jetbrains.PhpStorm", "category": "Editors & IDEs", "exe_id": "phpstorm64.exe"},
    {"name": "Postico", "bundle_id": "eu.egger.Postico2", "category": "Database Clients"},
    {"name": "Postman", "bundle_id": "com.postmanlabs.mac", "category": "API Clients", "exe_id": "postman.exe"},
    {"name": "PyCharm", "bundle_id": "com.jetbrains.pycharm", "category": "Editors & IDEs", "exe_id": "pycharm64.exe"},
    {"name": "Raycast", "bundle_id": "com.raycast.macos", "category": "Productivity & Tools"},
    {"name": "RedisInsight", "bundle_id": "org.RedisLabs.RedisInsight-V2", "category": "Database Clients", "exe_id": "redisinsight.exe"},
    {"name": "Rider", "bundle_id": "com.jetbrains.rider", "category": "Editors & IDEs", "exe_id": "rider64.exe"},
    {"name": "RubyMine", "bundle_id": "com.jetbrains.rubymine", "category": "Editors & IDEs", "exe_id": "rubymine64.exe"},
    {"name": "RustRover", "bundle_id": "com.jetbrains.rustrover", "category": "Editors & IDEs", "exe_id": "rustrover64.exe"},
    {"name": "Sequel Ace", "bundle_id": "com.sequel-ace.sequel-ace", "category": "Database Clients"},
    {"name": "Sketch", "bundle_id": "com.bohemiancoding.sketch3", "category": "Design"},
    {"name": "Solo", "bundle_id": "com.soloterm.solo", "category": "AI Coding", "exe_id": "solo.exe"},
    {"name": "Sourcetree", "bundle_id": "com.torusknot.SourceTreeNotMAS", "category": "Git Clients", "exe_id": "sourcetree.exe"},
    {"name": "Sublime Merge", "bundle_id": "com.sublimemerge", "category": "Git Clients", "exe_id": "sublime_merge.exe"},
    {"name": "Sublime Text", "bundle_id": "com.sublimetext.4", "category": "Editors & IDEs", "exe_id": "sublime_text.exe"},
    {"name": "TablePlus", "bundle_id": "com.tinyapp.TablePlus", "category": "Database Clients", "exe_id": "tableplus.exe"},
    {"name": "Terminal", "bundle_id": "com.apple.Terminal", "category": "Terminals"},
    {"name": "Tower", "bundle_id": "com.fournova.Tower3", "category": "Git Clients"},
    {"name": "Visual Studio", "bundle_id": "", "category": "Editors & IDEs", "exe_id": "devenv.exe"},
    {"name": "Visual Studio Code", "bundle_id": "com.microsoft.VSCode", "category": "Editors & IDEs", "exe_id": "code.exe"},
    {"name": "Warp", "bundle_id": "dev.warp.Warp-Stable", "category": "Terminals", "exe_id": "warp.exe"},
    {"name": "WebStorm", "bundle_id": "com.jetbrains.WebStorm", "category": "Editors & IDEs", "exe_id": "webstorm64.exe"},
    {"name": "WezTerm", "bundle_id": "com.github.wez.wezterm", "category": "Terminals", "exe_id": "wezterm-gui.exe"},
    {"name": "Windows Terminal", "bundle_id": "", "category": "Terminals", "exe_id": "windowsterminal.exe"},
    {"name": "Windsurf", "bundle_id": "com.codeium.windsurf", "category": "AI Coding", "exe_id": "windsurf.exe"},
    {"name": "Xcode", "bundle_id": "com.apple.dt.Xcode", "category": "Editors & IDEs"},
    {"name": "Zed", "bundle_id": "dev.zed.Zed", "category": "Editors & IDEs", "exe_id": "zed.exe"}
  ]
}
)catalog";

Catalog reduce(std::uint32_t version, std::vector<CatalogApp> apps, std::string_view platform) {
  Catalog out;
  out.version = version;
  const bool macos = platform == "macos";
  const bool windows = platform == "windows";
  for (auto& app : apps) {
    if (macos && !app.bundle_id.empty()) {
      app.exe_id.reset();
      out.apps.push_back(std::move(app));
    } else if (windows && app.exe_id) {
      app.bundle_id = std::move(*app.exe_id);
      app.exe_id.reset();
      out.apps.push_back(std::move(app));
    }
  }
  return out;
}

}  // namespace

Catalog Catalog::for_platform(std::string_view platform) && {
  return reduce(version, std::move(apps), platform);
}

Catalog Catalog::for_platform(std::string_view platform) const& {
  return reduce(version, apps, platform);
}

std::expected<CatalogApp, json::Error> read_catalog_app(json::Source& src) {
  static const json::Fields<CatalogApp> fields{
      json::field("name", &CatalogApp::name, json::read_string),
      json::field("bundle_id", &CatalogApp::bundle_id, json::read_string),
      json::field("category", &CatalogApp::category, json::read_string),
      // null reads as absent; the element may also be left off the end of the array form.
      json::field("exe_id", &CatalogApp::exe_id, json::optional_of(json::read_string),
                  json::Presence::Defaulted)};
  return json::read_record<CatalogApp>(src, "CatalogApp", fields);
}

std::expected<Catalog, json::Error> read_catalog(json::Source& src) {
  static const json::Fields<Catalog> fields{
      json::field("version", &Catalog::version, json::read_u32),
      json::field("apps", &Catalog::apps, json::vector_of(read_catalog_app),
                  json::Presence::Defaulted)};
  return json::read_record<Catalog>(src, "Catalog", fields);
}

std::expected<Catalog, json::Error> Catalog::from_json_string(std::string_view text) {
  return json::parse_text(text, read_catalog);
}

std::expected<Catalog, json::Error> Catalog::from_json_value(const nlohmann::json& value) {
  return json::parse_value(value, read_catalog);
}

nlohmann::ordered_json catalog_app_json(const CatalogApp& app) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = app.name;
  j["bundle_id"] = app.bundle_id;
  j["category"] = app.category;
  if (app.exe_id) j["exe_id"] = *app.exe_id;
  return j;
}

nlohmann::ordered_json catalog_apps_json(const std::vector<CatalogApp>& apps) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& app : apps) j.push_back(catalog_app_json(app));
  return j;
}

nlohmann::ordered_json catalog_json(const Catalog& catalog) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = catalog.version;
  j["apps"] = catalog_apps_json(catalog.apps);
  return j;
}

std::string Catalog::to_json_string() const { return json::write_compact(catalog_json(*this)); }

std::string_view bundled_catalog_text() { return kBundledCatalogText; }

Catalog bundled_catalog() {
  auto catalog = Catalog::from_json_string(kBundledCatalogText);
  if (!catalog) return Catalog{};
  return std::move(*catalog).for_platform("macos");
}

}  // namespace lumenwick::watched_apps
