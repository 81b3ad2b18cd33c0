#include "lumenwick/shell/permissions.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumenwick/shell/embedded_files.h"
#include "lumenwick/shell/manifest.h"

namespace lumenwick::shell::permissions {
namespace {

// One command group as written down: its manifest key, its group in command keys, its commands
// and the commands of its default set (each stands for its "allow-" permission). A group whose
// default set is written here as `all` lists every command.
struct GroupData {
  std::string_view key{};
  std::string_view group{};
  std::vector<std::string_view> commands{};
  std::vector<std::string_view> default_commands{};
  bool all = false;
};

const std::vector<GroupData>& group_data() {
  static const std::vector<GroupData> groups = {
      {.key = "autostart",
       .group = "autostart",
       .commands = {"enable", "disable", "is_enabled"},
       .all = true},
      {.key = "core:app",
       .group = "app",
       .commands = {"version", "name", "shell_version", "identifier", "bundle_type",
                    "register_listener", "remove_listener", "supports_multiple_windows", "app_show",
                    "app_hide", "default_window_icon", "fetch_data_store_identifiers",
                    "remove_data_store", "set_app_theme", "set_dock_visibility"},
       .default_commands = {"version", "name", "shell_version", "identifier", "bundle_type",
                            "register_listener", "remove_listener", "supports_multiple_windows"}},
      {.key = "core:event",
       .group = "event",
       .commands = {"emit", "emit_to", "listen", "unlisten"},
       .all = true},
      {.key = "core:image",
       .group = "image",
       .commands = {"from_bytes", "from_path", "new", "rgba", "size"},
       .all = true},
      {.key = "core:menu",
       .group = "menu",
       .commands = {"append",
                    "create_default",
                    "get",
                    "insert",
                    "is_checked",
                    "is_enabled",
                    "items",
                    "new",
                    "popup",
                    "prepend",
                    "remove",
                    "remove_at",
                    "set_accelerator",
                    "set_as_app_menu",
                    "set_as_help_menu_for_nsapp",
                    "set_as_window_menu",
                    "set_as_windows_menu_for_nsapp",
                    "set_checked",
                    "set_enabled",
                    "set_icon",
                    "set_text",
                    "text"},
       .all = true},
      {.key = "core:path",
       .group = "path",
       .commands = {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                    "resolve_directory"},
       .all = true},
      {.key = "core:resources", .group = "resources", .commands = {"close"}, .all = true},
      {.key = "core:tray",
       .group = "tray",
       .commands = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       .all = true},
      {.key = "core:webview",
       .group = "webview",
       .commands = {"clear_all_browsing_data", "create_webview", "create_webview_window",
                    "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                    "webview_hide", "webview_position", "webview_show", "webview_size"},
       .default_commands = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                            "webview_size"}},
      {.key = "core:window",
       .group = "window",
       .commands = {"activity_name",
                    "available_monitors",
                    "center",
                    "close",
                    "create",
                    "current_monitor",
                    "cursor_position",
                    "destroy",
                    "get_all_windows",
                    "hide",
                    "inner_position",
                    "inner_size",
                    "internal_toggle_maximize",
                    "is_always_on_top",
                    "is_closable",
                    "is_decorated",
                    "is_enabled",
                    "is_focused",
                    "is_fullscreen",
                    "is_maximizable",
                    "is_maximized",
                    "is_minimizable",
                    "is_minimized",
                    "is_resizable",
                    "is_visible",
                    "maximize",
                    "minimize",
                    "monitor_from_point",
                    "outer_position",
                    "outer_size",
                    "primary_monitor",
                    "request_user_attention",
                    "scale_factor",
                    "scene_identifier",
                    "set_always_on_bottom",
                    "set_always_on_top",
                    "set_background_color",
                    "set_badge_count",
                    "set_badge_label",
                    "set_closable",
                    "set_content_protected",
                    "set_cursor_grab",
                    "set_cursor_icon",
                    "set_cursor_position",
                    "set_cursor_visible",
                    "set_decorations",
                    "set_effects",
                    "set_enabled",
                    "set_focus",
                    "set_focusable",
                    "set_fullscreen",
                    "set_icon",
                    "set_ignore_cursor_events",
                    "set_max_size",
                    "set_maximizable",
                    "set_min_size",
                    "set_minimizable",
                    "set_overlay_icon",
                    "set_position",
                    "set_progress_bar",
                    "set_resizable",
                    "set_shadow",
                    "set_simple_fullscreen",
                    "set_size",
                    "set_size_constraints",
                    "set_skip_taskbar",
                    "set_theme",
                    "set_title",
                    "set_title_bar_style",
                    "set_visible_on_all_workspaces",
                    "show",
                    "start_dragging",
                    "start_resize_dragging",
                    "theme",
                    "title",
                    "toggle_maximize",
                    "unmaximize",
                    "unminimize"},
       .default_commands = {"activity_name",
                            "available_monitors",
                            "current_monitor",
                            "cursor_position",
                            "get_all_windows",
                            "inner_position",
                            "inner_size",
                            "internal_toggle_maximize",
                            "is_always_on_top",
                            "is_closable",
                            "is_decorated",
                            "is_enabled",
                            "is_focused",
                            "is_fullscreen",
                            "is_maximizable",
                            "is_maximized",
                            "is_minimizable",
                            "is_minimized",
                            "is_resizable",
                            "is_visible",
                            "monitor_from_point",
                            "outer_position",
                            "outer_size",
                            "primary_monitor",
                            "scale_factor",
                            "scene_identifier",
                            "theme",
                            "title"}},
      {.key = "notification",
       .group = "notification",
       .commands = {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                    "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                    "permission_state", "register_action_types", "register_listener",
                    "remove_active", "request_permission", "show"},
       .all = true},
      {.key = "opener",
       .group = "opener",
       .commands = {"open_url", "open_path", "reveal_item_in_dir"},
       .default_commands = {"open_url", "reveal_item_in_dir"}},
      {.key = "positioner",
       .group = "positioner",
       .commands = {"move_window", "move_window_constrained", "set_tray_icon_state"},
       .all = true},
      {.key = "process", .group = "process", .commands = {"exit", "restart"}, .all = true},
      {.key = "updater",
       .group = "updater",
       .commands = {"check", "download", "install", "download_and_install"},
       .all = true},
  };
  return groups;
}

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

PermissionManifest manifest_of(const GroupData& data) {
  PermissionManifest m;
  m.key = std::string(data.key);
  m.group = std::string(data.group);
  m.default_set.identifier = "default";
  for (auto command : data.commands) {
    m.commands.emplace_back(command);
    const auto allow = permission_name("allow-", command);
    const auto deny = permission_name("deny-", command);
    m.permissions.emplace(allow,
                          CommandPermission{.identifier = allow, .allow = {std::string(command)}});
    m.permissions.emplace(deny,
                          CommandPermission{.identifier = deny, .deny = {std::string(command)}});
  }
  for (auto command : data.all ? data.commands : data.default_commands) {
    m.default_set.permissions.push_back(permission_name("allow-", command));
  }
  return m;
}

std::vector<PermissionManifest> build_manifests() {
  std::vector<PermissionManifest> manifests{};
  for (const auto& data : group_data()) {
    manifests.push_back(manifest_of(data));
    if (data.key == "opener") {
      // The one permission without commands: the URLs the opener may open.
      auto& opener = manifests.back();
      opener.permissions.emplace(
          "allow-default-urls",
          CommandPermission{.identifier = "allow-default-urls",
                            .scope_allow = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}});
      opener.default_set.permissions.push_back("allow-default-urls");
    }
  }
  // "core" has no permissions of its own: its default set is the core groups' default sets.
  PermissionManifest core;
  core.key = "core";
  core.default_set.identifier = "default";
  for (const auto* key : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                          "core:image", "core:resources", "core:menu", "core:tray"}) {
    core.default_set.permissions.push_back(std::string(key) + ":default");
  }
  manifests.insert(manifests.begin() + 1, std::move(core));
  return manifests;
}

// The permissions a reference stands for, in order.
std::expected<void, std::string> expand(
    const std::map<std::string, PermissionManifest>& manifests, std::string_view reference,
    std::vector<std::pair<const PermissionManifest*, const CommandPermission*>>& out) {
  const PermissionManifest* manifest = nullptr;
  for (const auto& [key, m] : manifests) {
    if (reference.size() > key.size() && reference.starts_with(key) &&
        reference[key.size()] == ':' &&
        (manifest == nullptr || key.size() > manifest->key.size())) {
      manifest = &m;
    }
  }
  if (manifest == nullptr) return std::unexpected("unknown permission " + std::string(reference));
  const auto rest = reference.substr(manifest->key.size() + 1);
  if (rest == manifest->default_set.identifier) {
    for (const auto& entry : manifest->default_set.permissions) {
      const auto expanded = entry.find(':') == std::string::npos
                                ? expand(manifests, manifest->key + ":" + entry, out)
                                : expand(manifests, entry, out);
      if (!expanded) return expanded;
    }
    return {};
  }
  const auto it = manifest->permissions.find(std::string(rest));
  if (it == manifest->permissions.end()) {
    return std::unexpected("unknown permission " + std::string(reference));
  }
  out.emplace_back(manifest, &it->second);
  return {};
}

bool entry_admits(const GrantedCommand& entry, std::string_view window_label,
                  std::string_view webview_label, const PageOrigin& origin) {
  const bool context = entry.local
                           ? origin.local
                           : !origin.local && matches_pattern(entry.remote_url_pattern, origin.url);
  if (!context) return false;
  const auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches_pattern(p, label); });
  };
  return any(entry.webview_patterns, webview_label) || any(entry.window_patterns, window_label);
}

std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

PageOrigin PageOrigin::of(std::string_view page_url) {
  const auto colon = page_url.find(':');
  bool ours = colon == assets::kScheme.size();
  for (std::size_t i = 0; ours && i < colon; ++i) {
    ours = std::tolower(static_cast<unsigned char>(page_url[i])) == assets::kScheme[i];
  }
  return PageOrigin{.local = ours, .url = std::string(page_url)};
}

const std::vector<WindowGrant>& window_grants() {
  // The popover also shows itself after a pairing, so its grant holds "allow-show" as well.
  static const std::vector<WindowGrant> grants = {
      {.identifier = "main-grant",
       .windows = {std::string(manifest::kMainWindowLabel)},
       .permissions = {"core:default", "opener:default", "process:default", "updater:default",
                       "core:window:allow-hide", "core:window:allow-set-size",
                       "core:window:allow-show"}},
      {.identifier = "reports-grant",
       .windows = {std::string(manifest::kReportsWindowLabel)},
       .permissions = {"core:default", "opener:default", "core:window:allow-close",
                       "core:window:allow-maximize", "core:window:allow-minimize"}},
  };
  return grants;
}

const std::vector<PermissionManifest>& permission_manifests() {
  static const std::vector<PermissionManifest> manifests = build_manifests();
  return manifests;
}

std::expected<CommandPermissionTable, std::string> CommandPermissionTable::resolve(
    const std::vector<PermissionManifest>& manifests, const std::vector<WindowGrant>& grants) {
  CommandPermissionTable table;
  for (const auto& m : manifests) table.manifests_.emplace(m.key, m);
  for (const auto& grant : grants) {
    for (const auto& reference : grant.permissions) {
      std::vector<std::pair<const PermissionManifest*, const CommandPermission*>> expanded;
      if (auto ok = expand(table.manifests_, reference, expanded); !ok) {
        return std::unexpected(ok.error());
      }
      for (const auto& [manifest, permission] : expanded) {
        const GrantedCommand entry{.local = true, .window_patterns = grant.windows};
        const auto key = [&](const std::string& command) {
          return "plugin:" + manifest->group + "|" + command;
        };
        for (const auto& command : permission->allow) table.allowed_[key(command)].push_back(entry);
        for (const auto& command : permission->deny) table.denied_[key(command)].push_back(entry);
        if (permission->allow.empty() && permission->deny.empty()) {
          auto& scope = table.global_scopes_[manifest->group];
          scope.allow.insert(scope.allow.end(), permission->scope_allow.begin(),
                             permission->scope_allow.end());
          scope.deny.insert(scope.deny.end(), permission->scope_deny.begin(),
                            permission->scope_deny.end());
        }
      }
    }
  }
  return table;
}

std::expected<std::vector<GrantedCommand>, std::string> CommandPermissionTable::check(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) const {
  const std::string key(command);
  if (const auto denied = denied_.find(key); denied != denied_.end()) {
    for (const auto& entry : denied->second) {
      if (entry_admits(entry, window_label, webview_label, origin)) {
        return std::unexpected(refusal(command));
      }
    }
  }
  std::vector<GrantedCommand> kept{};
  if (const auto allowed = allowed_.find(key); allowed != allowed_.end()) {
    for (const auto& entry : allowed->second) {
      if (entry_admits(entry, window_label, webview_label, origin)) kept.push_back(entry);
    }
  }
  if (kept.empty()) return std::unexpected(refusal(command));
  return kept;
}

GlobalScope CommandPermissionTable::global_scope(std::string_view group) const {
  const auto it = global_scopes_.find(std::string(group));
  return it == global_scopes_.end() ? GlobalScope{} : it->second;
}

const CommandPermissionTable& command_permission_table() {
  // The data is the build's own and the tests resolve it; should it ever fail to resolve, the
  // table stays empty and refuses every built-in command rather than stopping the program.
  static const CommandPermissionTable table = [] {
    auto resolved = CommandPermissionTable::resolve(permission_manifests(), window_grants());
    return resolved ? std::move(*resolved) : CommandPermissionTable{};
  }();
  return table;
}

std::expected<Admission, std::string> admit(const CommandPermissionTable& table,
                                            std::string_view command, std::string_view window_label,
                                            std::string_view webview_label,
                                            const PageOrigin& origin) {
  const bool built_in = command.starts_with("plugin:");
  if (!built_in && origin.local) return Admission::Application;
  auto entries = table.check(command, window_label, webview_label, origin);
  if (!entries) return std::unexpected(entries.error());
  return built_in ? Admission::BuiltIn : Admission::Application;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with one "*" back-tracking point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace lumenwick::shell::permissions
