#include "lumenwick/shell/gtk/autostart.h"

#include <cstdlib>
#include <system_error>

#include "lumenwick/util/file.h"

namespace lumenwick::shell::gtk {

namespace {

// One Exec argument, quoted when it holds a character the desktop entry format reserves, with
// "%" doubled (it starts field codes).
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// A value of the string type: backslashes and control characters written as escapes.
std::string entry_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string autostart_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lumenwick\n"
         "Comment=Keeps your nightly downtime\n"
         "Exec=" +
         entry_value(exec_argument(executable.string()) + " --autostart") +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)),
      entry_(dir_ / "com.lumenwick.desktop.desktop"),
      executable_(std::move(executable)) {}

std::expected<XdgAutostart, std::string> XdgAutostart::from_environment() {
  std::filesystem::path dir;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && std::filesystem::path(config).is_absolute()) {
    dir = std::filesystem::path(config) / "autostart";
  } else if (home && *home) {
    dir = std::filesystem::path(home) / ".config" / "autostart";
  } else {
    return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set"));
  }
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the program's path: " + error.message());
  return XdgAutostart(std::move(dir), std::move(executable));
}

std::expected<void, std::string> XdgAutostart::enable() {
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (error) return std::unexpected("cannot create " + dir_.string() + ": " + error.message());
  return util::write_file_atomic(entry_, autostart_entry(executable_));
}

std::expected<void, std::string> XdgAutostart::disable() {
  auto removed = util::remove_file(entry_);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code error;
  if (!std::filesystem::exists(entry_, error)) {
    if (error) return std::unexpected(error.message());
    return false;
  }
  auto text = util::read_file(entry_);
  if (!text) return std::unexpected(text.error());
  return text->find("\nHidden=true") == std::string::npos;
}

}  // namespace lumenwick::shell::gtk
