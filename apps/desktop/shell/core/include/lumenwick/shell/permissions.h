#pragma once
// Which commands a page may call, by its window and its origin.
//
// The pages call two kinds of commands: the application's own, by bare name ("get_status"), and
// the shell's built-in ones, by "plugin:" + group + "|" + command ("plugin:window|set_size").
// Every built-in command must be granted to the page's window by the CommandPermissionTable;
// the application's own commands are open to our own pages and to no other. Only a page of our
// own URL scheme is local.
//
// The table is built once, before the first window exists, and is read-only afterwards: any
// thread may check against it at once.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumenwick::shell::permissions {

// A scope entry of the opener group: a URL pattern.
struct ScopeEntry {
  std::string url{};
  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

struct CommandPermission {
  std::string identifier{};
  std::vector<std::string> allow{};  // commands it allows
  std::vector<std::string> deny{};   // commands it denies
  std::vector<ScopeEntry> scope_allow{};
  std::vector<ScopeEntry> scope_deny{};
};

struct PermissionSet {
  std::string identifier{};
  std::string description{};
  std::vector<std::string> permissions{};  // identifiers in this manifest, or "<key>:default"
};

// The permissions of one command group.
struct PermissionManifest {
  std::string key{};    // "core:window", "opener", ...
  std::string group{};  // the group in command keys: "window", "opener", ...
  std::vector<std::string> commands{};
  PermissionSet default_set{};
  std::map<std::string, CommandPermission> permissions{};  // by identifier
};

// Where a page was loaded from. Only our own scheme's pages are local.
struct PageOrigin {
  bool local = false;
  std::string url{};  // the page's address

  static PageOrigin of(std::string_view page_url);
};

struct GrantedCommand {
  bool local = true;                 // the context: local pages, or remote pages matching...
  std::string remote_url_pattern{};  // ...this pattern (no entry of ours is remote)
  std::vector<std::string> window_patterns{};
  std::vector<std::string> webview_patterns{};
  std::optional<std::string> scope_id{};

  friend bool operator==(const GrantedCommand&, const GrantedCommand&) = default;
};

struct GlobalScope {
  std::vector<ScopeEntry> allow{};
  std::vector<ScopeEntry> deny{};
};

// A permission reference of a grant: "<manifest key>:default" or "<manifest key>:<identifier>".
struct WindowGrant {
  std::string identifier{};
  std::vector<std::string> windows{};
  std::vector<std::string> permissions{};
};

// The grants of this application, in order: the popover's, then the reports window's.
const std::vector<WindowGrant>& window_grants();
// The shell's sixteen command groups.
const std::vector<PermissionManifest>& permission_manifests();

class CommandPermissionTable {
 public:
  // Resolves `grants` over `manifests`; a reference that names no manifest or permission is a
  // failure (of the build's own data: the shell does not start).
  static std::expected<CommandPermissionTable, std::string> resolve(
      const std::vector<PermissionManifest>& manifests, const std::vector<WindowGrant>& grants);

  // The entries that admit a built-in command (its full key) to a page of `window_label` /
  // `webview_label` from `origin`, or the refusal "Command {command} not allowed by ACL".
  std::expected<std::vector<GrantedCommand>, std::string> check(std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const PageOrigin& origin) const;

  // The allow and deny entries of a group's global scope (empty for a group without one).
  GlobalScope global_scope(std::string_view group) const;

  const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }
  const std::unordered_map<std::string, std::vector<GrantedCommand>>& allowed_commands() const {
    return allowed_;
  }
  const std::unordered_map<std::string, std::vector<GrantedCommand>>& denied_commands() const {
    return denied_;
  }
  const std::map<std::string, GlobalScope>& global_scopes() const { return global_scopes_; }

 private:
  std::map<std::string, PermissionManifest> manifests_{};
  std::unordered_map<std::string, std::vector<GrantedCommand>> allowed_{};
  std::unordered_map<std::string, std::vector<GrantedCommand>> denied_{};
  std::map<std::string, GlobalScope> global_scopes_{};
};

// The table of this application, resolved on first use.
const CommandPermissionTable& command_permission_table();

// What a page's request may do.
enum class Admission {
  Application,  // an application command: to the application's command handler
  BuiltIn,      // a built-in command admitted by the table: to its group
};

// The shell's dispatch rule for one request: an application command from a local page is
// admitted whatever the table says; a built-in command, and any command of a remote page, must
// pass `table`. The refusal is the table's text.
std::expected<Admission, std::string> admit(const CommandPermissionTable& table,
                                            std::string_view command, std::string_view window_label,
                                            std::string_view webview_label,
                                            const PageOrigin& origin);

// Matches a label or URL against a pattern in which "*" stands for any run of characters.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace lumenwick::shell::permissions
