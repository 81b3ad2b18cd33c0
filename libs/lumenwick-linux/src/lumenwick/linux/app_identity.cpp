#include "lumenwick/linux/app_identity.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "lumenwick/util/utf8.h"

namespace lumenwick::linux_impl {
namespace {

// The catalog's applications that ship a Linux build, by the WM_CLASS (or Wayland app_id) their
// windows carry and the name of the executable that draws them. Generic runtimes ("electron",
// "java", "python3") are never keys: they would claim every application built on them.
constexpr std::array<LinuxAppRow, 37> kTable = {{
    {"org.alacritty", {"alacritty"}, {"alacritty"}},
    {"com.google.android.studio", {"jetbrains-studio"}, {}},
    {"io.beekeeperstudio.app",
     {"beekeeper-studio", "beekeeper studio", "io.beekeeperstudio.studio"},
     {"beekeeper-studio"}},
    {"com.jetbrains.CLion", {"jetbrains-clion"}, {"clion"}},
    {"com.todesktop.230313mzl4w4u92", {"cursor"}, {"cursor"}},
    {"com.jetbrains.datagrip", {"jetbrains-datagrip"}, {"datagrip"}},
    {"com.jetbrains.dataspell", {"jetbrains-dataspell"}, {"dataspell"}},
    {"org.jkiss.dbeaver.core.product", {"dbeaver", "io.dbeaver.dbeavercommunity"}, {"dbeaver"}},
    {"com.docker.docker", {"docker desktop"}, {"docker desktop"}},
    {"org.gnu.Emacs", {"emacs"}, {"emacs", "emacs-gtk", "emacs-lucid", "emacs-pgtk"}},
    {"com.mitchellh.ghostty", {"com.mitchellh.ghostty", "ghostty"}, {"ghostty"}},
    {"com.github.GitHubClient", {"github desktop"}, {"github-desktop"}},
    {"com.axosoft.gitkraken", {"gitkraken", "com.axosoft.gitkraken"}, {"gitkraken"}},
    {"com.jetbrains.goland", {"jetbrains-goland"}, {"goland"}},
    {"co.zeit.hyper", {"hyper"}, {"hyper"}},
    {"com.insomnia.app", {"insomnia"}, {"insomnia"}},
    {"com.jetbrains.intellij", {"jetbrains-idea", "jetbrains-idea-ce"}, {"idea"}},
    {"net.kovidgoyal.kitty", {"kitty"}, {"kitty"}},
    {"com.mongodb.compass", {"mongodb compass"}, {"mongodb compass", "mongodb-compass"}},
    {"org.pgadmin.pgadmin4", {"pgadmin4", "pgadmin 4"}, {"pgadmin4"}},
    {"com.jetbrains.PhpStorm", {"jetbrains-phpstorm"}, {"phpstorm"}},
    {"com.postmanlabs.mac", {"postman", "com.getpostman.postman"}, {"postman"}},
    {"com.jetbrains.pycharm", {"jetbrains-pycharm", "jetbrains-pycharm-ce"}, {"pycharm"}},
    {"org.RedisLabs.RedisInsight-V2", {"redisinsight", "redis insight"}, {"redisinsight"}},
    {"com.jetbrains.rider", {"jetbrains-rider"}, {"rider"}},
    {"com.jetbrains.rubymine", {"jetbrains-rubymine"}, {"rubymine"}},
    {"com.jetbrains.rustrover", {"jetbrains-rustrover"}, {"rustrover"}},
    {"com.sublimemerge", {"sublime_merge", "com.sublimemerge.app"}, {"sublime_merge"}},
    {"com.sublimetext.4", {"sublime_text", "com.sublimetext.three"}, {"sublime_text"}},
    {"com.tinyapp.TablePlus", {"tableplus"}, {"tableplus"}},
    // The desktops' own terminal emulators: the platform's system terminal.
    {"com.apple.Terminal",
     {"gnome-terminal",
      "gnome-terminal-server",
      "org.gnome.terminal",
      "kgx",
      "org.gnome.console",
      "ptyxis",
      "org.gnome.ptyxis",
      "app.devsuite.ptyxis",
      "konsole",
      "org.kde.konsole",
      "xfce4-terminal",
      "org.xfce.terminal",
      "mate-terminal",
      "lxterminal",
      "tilix",
      "com.gexperts.tilix",
      "terminator",
      "xterm",
      "uxterm",
      "urxvt",
      "rxvt",
      "foot",
      "footclient"},
     {"gnome-terminal-server", "kgx", "ptyxis", "konsole", "xfce4-terminal", "mate-terminal",
      "lxterminal", "tilix", "xterm", "urxvt", "urxvtd", "foot"}},
    {"com.microsoft.VSCode", {"code", "code-url-handler", "com.visualstudio.code"}, {"code"}},
    {"dev.warp.Warp-Stable", {"dev.warp.warp"}, {"warp", "warp-terminal"}},
    {"com.jetbrains.WebStorm", {"jetbrains-webstorm"}, {"webstorm"}},
    {"com.github.wez.wezterm", {"org.wezfurlong.wezterm"}, {"wezterm-gui"}},
    {"com.codeium.windsurf", {"windsurf"}, {"windsurf"}},
    {"dev.zed.Zed", {"dev.zed.zed", "zed"}, {"zed", "zed-editor"}},
}};

template <std::size_t N>
bool has_key(const std::array<std::string_view, N>& keys, std::string_view lowered) {
  if (lowered.empty()) return false;
  for (std::string_view key : keys) {
    if (key == lowered) return true;
  }
  return false;
}

// The entry's id without ".desktop", and its Name; none without an id.
std::optional<DesktopEntry> entry_of(GDesktopAppInfo* info) {
  if (info == nullptr) return std::nullopt;
  const char* id = g_app_info_get_id(G_APP_INFO(info));
  if (id == nullptr || *id == '\0') return std::nullopt;
  std::string desktop_id(id);
  constexpr std::string_view kSuffix = ".desktop";
  if (desktop_id.size() > kSuffix.size() && desktop_id.ends_with(kSuffix)) {
    desktop_id.resize(desktop_id.size() - kSuffix.size());
  }
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  return DesktopEntry{.id = std::move(desktop_id), .name = name != nullptr ? name : ""};
}

std::optional<DesktopEntry> entry_named(const std::string& base) {
  if (base.empty()) return std::nullopt;
  const std::string id = base + ".desktop";
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(id.c_str());
  return entry_of(info);
}

bool same_ascii_text(std::string_view a, std::string_view b) {
  return !a.empty() && ascii_lower(a) == ascii_lower(b);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) util::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// The Wayland app_id or a D-Bus text: bytes that are not UTF-8 read as Latin-1, like X11 text.
std::string utf8_text(std::string_view bytes) {
  return util::is_valid_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
}

}  // namespace

std::span<const LinuxAppRow> linux_app_table() { return kTable; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string identifier_lower(std::string_view text) {
  const std::string utf8 = utf8_text(text);
  std::string out;
  out.reserve(utf8.size());
  for (const char* p = utf8.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    util::append_utf8(out, g_unichar_tolower(g_utf8_get_char(p)));
  }
  return out;
}

std::string utf8_from_x_text(std::string_view bytes) { return utf8_text(bytes); }

std::optional<WindowFacts> facts_from_wm_class(std::string_view value) {
  const std::size_t end_of_instance = value.find('\0');
  std::string instance = utf8_from_x_text(value.substr(0, end_of_instance));
  std::string klass;
  if (end_of_instance != std::string_view::npos) {
    const std::string_view rest = value.substr(end_of_instance + 1);
    klass = utf8_from_x_text(rest.substr(0, rest.find('\0')));
  }
  if (instance.empty() && klass.empty()) return std::nullopt;
  if (klass.empty()) klass = instance;
  if (instance.empty()) instance = klass;
  WindowFacts facts;
  facts.wm_instance = std::move(instance);
  facts.wm_class = std::move(klass);
  return facts;
}

std::optional<WindowFacts> facts_from_desktop(std::string_view app_id, std::string_view wm_class,
                                              std::string_view wm_instance,
                                              std::optional<std::uint32_t> pid) {
  // Texts end at the first NUL byte, as they would in C.
  const auto text = [](std::string_view t) { return utf8_text(t.substr(0, t.find('\0'))); };
  std::string id = text(app_id);
  std::string klass = text(wm_class);
  std::string instance = text(wm_instance);
  if (klass.empty()) klass = !instance.empty() ? instance : id;
  if (instance.empty()) instance = klass;
  if (klass.empty()) return std::nullopt;
  WindowFacts facts;
  facts.wm_instance = std::move(instance);
  facts.wm_class = std::move(klass);
  if (!id.empty()) facts.app_id = std::move(id);
  if (pid && *pid > 0) {
    facts.pid = pid;
    facts.executable = process_executable(*pid);
  }
  return facts;
}

std::optional<std::string> executable_base_name(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> process_executable(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  return executable_base_name(std::string_view(target.data(), static_cast<std::size_t>(n)));
}

std::optional<std::string_view> catalog_bundle_id(const WindowFacts& facts) {
  const std::string app_id = facts.app_id ? identifier_lower(*facts.app_id) : std::string();
  const std::string klass = identifier_lower(facts.wm_class);
  const std::string instance = identifier_lower(facts.wm_instance);
  for (const std::string* key : {&app_id, &klass, &instance}) {
    for (const LinuxAppRow& row : kTable) {
      if (has_key(row.wm_classes, *key)) return row.bundle_id;
    }
  }
  if (facts.executable) {
    const std::string exe = identifier_lower(*facts.executable);
    for (const LinuxAppRow& row : kTable) {
      if (has_key(row.executables, exe)) return row.bundle_id;
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> gio_desktop_entry(const WindowFacts& facts) {
  for (const auto* id : {&facts.app_id, &facts.gtk_application_id}) {
    if (*id && !(*id)->empty()) {
      if (auto entry = entry_named(**id)) return entry;
    }
  }
  {
    g_autolist(GAppInfo) all = g_app_info_get_all();
    for (GList* item = all; item != nullptr; item = item->next) {
      if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
      auto* info = G_DESKTOP_APP_INFO(item->data);
      const char* startup_class = g_desktop_app_info_get_startup_wm_class(info);
      if (startup_class == nullptr) continue;
      if (same_ascii_text(startup_class, facts.wm_class) ||
          same_ascii_text(startup_class, facts.wm_instance)) {
        if (auto entry = entry_of(info)) return entry;
      }
    }
  }
  for (const std::string& base : {facts.wm_class, identifier_lower(facts.wm_class),
                                  facts.wm_instance, identifier_lower(facts.wm_instance)}) {
    if (auto entry = entry_named(base)) return entry;
  }
  return std::nullopt;
}

platform::ForegroundApp identify_window(const WindowFacts& facts, const DesktopLookup& lookup) {
  const std::optional<DesktopEntry> entry = lookup ? lookup(facts) : std::nullopt;
  platform::ForegroundApp app;
  if (auto catalog_id = catalog_bundle_id(facts)) {
    app.bundle_id = std::string(*catalog_id);
  } else if (entry && !entry->id.empty()) {
    app.bundle_id = entry->id;
  } else {
    app.bundle_id = identifier_lower(facts.wm_class);
  }
  app.name = entry && !entry->name.empty() ? entry->name : facts.wm_class;
  return app;
}

bool is_own_window(const WindowFacts& facts, std::uint32_t own_pid, std::string_view own_class) {
  if (facts.pid && *facts.pid == own_pid) return true;
  return same_ascii_text(own_class, facts.wm_class) ||
         same_ascii_text(own_class, facts.wm_instance);
}

}  // namespace lumenwick::linux_impl
