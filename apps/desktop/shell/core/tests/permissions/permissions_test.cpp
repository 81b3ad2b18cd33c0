#include "lumenwick/shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumenwick::shell::permissions {
namespace {

const PageOrigin kLocal = PageOrigin::of("lumenwick://localhost/index.html");
const PageOrigin kRemote = PageOrigin::of("https://evil.example/");

const CommandPermissionTable& table() { return command_permission_table(); }

TEST(PermissionManifests, SixteenGroupsWithTheirCounts) {
  struct Counts {
    std::size_t commands;
    std::size_t permissions;
    std::size_t default_set;
  };
  const std::map<std::string, Counts> expected = {
      {"autostart", {3, 6, 3}},       {"core", {0, 0, 9}},
      {"core:app", {15, 30, 8}},      {"core:event", {4, 8, 4}},
      {"core:image", {5, 10, 5}},     {"core:menu", {22, 44, 22}},
      {"core:path", {8, 16, 8}},      {"core:resources", {1, 2, 1}},
      {"core:tray", {12, 24, 12}},    {"core:webview", {18, 36, 4}},
      {"core:window", {78, 156, 28}}, {"notification", {16, 32, 16}},
      {"opener", {3, 7, 3}},          {"positioner", {3, 6, 3}},
      {"process", {2, 4, 2}},         {"updater", {4, 8, 4}},
  };
  const auto& manifests = table().manifests();
  ASSERT_EQ(manifests.size(), 16u);
  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const auto& [key, m] : manifests) {
    ASSERT_TRUE(expected.contains(key)) << key;
    const auto& c = expected.at(key);
    EXPECT_EQ(m.commands.size(), c.commands) << key;
    EXPECT_EQ(m.permissions.size(), c.permissions) << key;
    EXPECT_EQ(m.default_set.permissions.size(), c.default_set) << key;
    EXPECT_EQ(m.default_set.identifier, "default") << key;
    EXPECT_EQ(m.default_set.description, "") << key;
    EXPECT_EQ(std::set<std::string>(m.commands.begin(), m.commands.end()).size(), m.commands.size())
        << key << " lists a command twice";
    commands += m.commands.size();
    permissions += m.permissions.size();
  }
  EXPECT_EQ(commands, 194u);
  EXPECT_EQ(permissions, 389u);
}

TEST(PermissionManifests, EveryCommandHasOneAllowAndOneDenyPermission) {
  for (const auto& [key, m] : table().manifests()) {
    for (const auto& command : m.commands) {
      std::string dashed = command;
      for (auto& c : dashed) c = c == '_' ? '-' : c;
      const auto& allow = m.permissions.at("allow-" + dashed);
      EXPECT_EQ(allow.allow, std::vector<std::string>{command}) << key;
      EXPECT_TRUE(allow.deny.empty() && allow.scope_allow.empty()) << key;
      const auto& deny = m.permissions.at("deny-" + dashed);
      EXPECT_EQ(deny.deny, std::vector<std::string>{command}) << key;
      EXPECT_TRUE(deny.allow.empty() && deny.scope_allow.empty()) << key;
    }
  }
  const auto& urls = table().manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty() && urls.deny.empty());
  EXPECT_EQ(urls.scope_allow,
            (std::vector<ScopeEntry>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}));
}

TEST(PermissionManifests, DefaultSetsInOrder) {
  const auto& m = table().manifests();
  EXPECT_EQ(m.at("core").default_set.permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(
      m.at("core:app").default_set.permissions,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(m.at("opener").default_set.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(m.at("process").default_set.permissions,
            (std::vector<std::string>{"allow-exit", "allow-restart"}));
}

std::vector<std::string> keys(std::string_view group, std::vector<std::string> commands) {
  for (auto& c : commands) c = "plugin:" + std::string(group) + "|" + c;
  return commands;
}

TEST(ResolvedTable, GrantedKeysAndTheirEntries) {
  std::vector<std::string> both;
  for (const auto& part : {
           keys("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                        "supports_multiple_windows", "version", "shell_version"}),
           keys("event", {"emit", "emit_to", "listen", "unlisten"}),
           keys("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
           keys("menu", {"append",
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
                         "text"}),
           keys("opener", {"open_url", "reveal_item_in_dir"}),
           keys("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                         "resolve", "resolve_directory"}),
           keys("resources", {"close"}),
           keys("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
           keys("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                            "webview_size"}),
           keys("window", {"activity_name",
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
                           "title"}),
       }) {
    both.insert(both.end(), part.begin(), part.end());
  }
  ASSERT_EQ(both.size(), 94u);
  // The popover's own: process, updater, hide and size itself, and show itself (after a pairing
  // the popover page asks its window to come forward).
  const std::vector<std::string> main_only = {"plugin:process|exit",
                                              "plugin:process|restart",
                                              "plugin:updater|check",
                                              "plugin:updater|download",
                                              "plugin:updater|download_and_install",
                                              "plugin:updater|install",
                                              "plugin:window|hide",
                                              "plugin:window|set_size",
                                              "plugin:window|show"};
  const std::vector<std::string> reports_only = {"plugin:window|close", "plugin:window|maximize",
                                                 "plugin:window|minimize"};

  const GrantedCommand main_entry{.local = true, .window_patterns = {"main"}};
  const GrantedCommand reports_entry{.local = true, .window_patterns = {"reports"}};
  const auto& allowed = table().allowed_commands();
  EXPECT_EQ(allowed.size(), both.size() + main_only.size() + reports_only.size());
  for (const auto& k : both) {
    ASSERT_TRUE(allowed.contains(k)) << k;
    EXPECT_EQ(allowed.at(k), (std::vector<GrantedCommand>{main_entry, reports_entry})) << k;
  }
  for (const auto& k : main_only) {
    ASSERT_TRUE(allowed.contains(k)) << k;
    EXPECT_EQ(allowed.at(k), std::vector<GrantedCommand>{main_entry}) << k;
  }
  for (const auto& k : reports_only) {
    ASSERT_TRUE(allowed.contains(k)) << k;
    EXPECT_EQ(allowed.at(k), std::vector<GrantedCommand>{reports_entry}) << k;
  }
  EXPECT_TRUE(table().denied_commands().empty());

  // What each window may call, counted through the table's own check.
  std::size_t in_main = 0;
  std::size_t in_reports = 0;
  for (const auto& [key, m] : table().manifests()) {
    for (const auto& command : m.commands) {
      const auto k = "plugin:" + m.group + "|" + command;
      in_main += table().check(k, "main", "main", kLocal).has_value();
      in_reports += table().check(k, "reports", "reports", kLocal).has_value();
    }
  }
  EXPECT_EQ(in_main, 103u);
  EXPECT_EQ(in_reports, 97u);
}

TEST(ResolvedTable, OpenerGlobalScopeHoldsEachPatternOncePerGrant) {
  const std::vector<ScopeEntry> four = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}};
  std::vector<ScopeEntry> eight = four;
  eight.insert(eight.end(), four.begin(), four.end());
  const auto opener = table().global_scope("opener");
  EXPECT_EQ(opener.allow, eight);
  EXPECT_TRUE(opener.deny.empty());
  EXPECT_EQ(table().global_scopes().size(), 1u);
  EXPECT_TRUE(table().global_scope("window").allow.empty());
}

TEST(Admission, WindowOriginCommandTable) {
  enum Expect { Allowed, Refused };
  struct Case {
    std::string window;
    PageOrigin origin;
    std::string command;
    Expect expect;
    std::size_t entries = 0;  // of an admitted built-in command
  };
  std::vector<Case> cases = {
      // The pages' own calls.
      {"main", kLocal, "plugin:window|set_size", Allowed, 1},
      {"main", kLocal, "plugin:window|hide", Allowed, 1},
      {"main", kLocal, "plugin:window|show", Allowed, 1},
      {"main", kLocal, "plugin:app|version", Allowed, 1},
      {"main", kLocal, "plugin:updater|check", Allowed, 1},
      {"main", kLocal, "plugin:updater|download", Allowed, 1},
      {"main", kLocal, "plugin:updater|install", Allowed, 1},
      {"main", kLocal, "plugin:resources|close", Allowed, 1},
      {"main", kLocal, "plugin:process|restart", Allowed, 1},
      {"main", kLocal, "plugin:event|listen", Allowed, 1},
      {"main", kLocal, "plugin:window|title", Allowed, 1},
      {"reports", kLocal, "plugin:window|close", Allowed, 1},
      {"reports", kLocal, "plugin:event|listen", Allowed, 1},
      {"reports", kLocal, "plugin:event|unlisten", Allowed, 1},
      // What each window may not call.
      {"reports", kLocal, "plugin:updater|check", Refused},
      {"reports", kLocal, "plugin:process|restart", Refused},
      {"reports", kLocal, "plugin:window|set_size", Refused},
      {"reports", kLocal, "plugin:window|show", Refused},
      {"main", kLocal, "plugin:window|close", Refused},
      {"main", kLocal, "plugin:window|minimize", Refused},
      {"main", kLocal, "plugin:window|maximize", Refused},
      // Application commands: our pages, whatever the table says; nobody else.
      {"main", kLocal, "get_status", Allowed},
      {"reports", kLocal, "get_status", Allowed},
      {"reports", kLocal, "no_such", Allowed},
      {"main", kRemote, "get_status", Refused},
      {"reports", kRemote, "get_distribution", Refused},
      // Remote pages reach nothing, granted or not.
      {"main", kRemote, "plugin:event|listen", Refused},
      {"reports", kRemote, "plugin:event|listen", Refused},
      {"main", PageOrigin::of("file:///tmp/index.html"), "plugin:app|version", Refused},
      // Keys that name no group, or have no "|".
      {"main", kLocal, "plugin:nosuch|thing", Refused},
      {"main", kLocal, "plugin:window", Refused},
      {"main", kLocal, "plugin:", Refused},
      {"main", kLocal, "plugin:window|", Refused},
      // A window that is neither of ours.
      {"other", kLocal, "plugin:event|listen", Refused},
      {"", kLocal, "plugin:app|version", Refused},
  };
  for (const auto& window : {"main", "reports"}) {
    for (const auto& group : {"autostart", "notification", "positioner"}) {
      for (const auto& command : table().manifests().at(group).commands) {
        cases.push_back({window, kLocal, "plugin:" + std::string(group) + "|" + command, Refused});
      }
    }
    cases.push_back({window, kLocal, "plugin:opener|open_path", Refused});
    cases.push_back({window, kLocal, "plugin:window|set_focus", Refused});
  }
  ASSERT_EQ(cases.size(), 35u + 2 * (3 + 16 + 3 + 2));

  for (const auto& c : cases) {
    const auto label = c.window + " " + c.origin.url + " " + c.command;
    const auto admitted = admit(table(), c.command, c.window, c.window, c.origin);
    if (c.expect == Refused) {
      ASSERT_FALSE(admitted.has_value()) << label;
      EXPECT_EQ(admitted.error(), "Command " + c.command + " not allowed by ACL") << label;
      continue;
    }
    ASSERT_TRUE(admitted.has_value()) << label << ": " << admitted.error();
    if (!c.command.starts_with("plugin:")) {
      EXPECT_EQ(*admitted, Admission::Application) << label;
      continue;
    }
    EXPECT_EQ(*admitted, Admission::BuiltIn) << label;
    const auto entries = table().check(c.command, c.window, c.window, c.origin);
    ASSERT_TRUE(entries.has_value()) << label;
    ASSERT_EQ(entries->size(), c.entries) << label;
    EXPECT_EQ((*entries)[0].window_patterns, std::vector<std::string>{c.window}) << label;
  }
}

TEST(PageOrigin, OnlyOurSchemeIsLocal) {
  struct Case {
    std::string url;
    bool local;
  };
  const Case cases[] = {
      {"lumenwick://localhost/index.html", true},
      {"lumenwick://localhost/reports.html?x#y", true},
      {"LUMENWICK://localhost/", true},
      {"https://localhost/index.html", false},
      {"http://lumenwick/index.html", false},
      {"lumenwickx://localhost/", false},
      {"lumenwic://localhost/", false},
      {"file:///usr/share/lumenwick/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PageOrigin::of(c.url).local, c.local) << c.url;
}

TEST(MatchesPattern, Wildcards) {
  EXPECT_TRUE(matches_pattern("main", "main"));
  EXPECT_FALSE(matches_pattern("main", "main2"));
  EXPECT_FALSE(matches_pattern("main", "mai"));
  EXPECT_TRUE(matches_pattern("https://*", "https://a.example/x"));
  EXPECT_FALSE(matches_pattern("https://*", "http://a.example/"));
  EXPECT_TRUE(matches_pattern("*", ""));
  EXPECT_TRUE(matches_pattern("a*b*c", "axxbyyc"));
  EXPECT_FALSE(matches_pattern("a*b*c", "axxbyy"));
}

TEST(ResolveGrants, UnknownReferenceFails) {
  const auto bad = CommandPermissionTable::resolve(
      permission_manifests(),
      {{.identifier = "x", .windows = {"main"}, .permissions = {"core:window:allow-fly"}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unknown permission core:window:allow-fly");
  EXPECT_FALSE(CommandPermissionTable::resolve(
                   permission_manifests(),
                   {{.identifier = "x", .windows = {"main"}, .permissions = {"nosuch:default"}}})
                   .has_value());
}

}  // namespace
}  // namespace lumenwick::shell::permissions
