#pragma once
// Launch at login: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/com.lumenwick.desktop.desktop") that starts the program with the one
// argument "--autostart".

#include <expected>
#include <filesystem>
#include <string>

#include "lumenwick/commands/ports.h"

namespace lumenwick::shell::gtk {

// The entry's text for the program at `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

// Threads: any thread; plain file operations.
class XdgAutostart final : public commands::LaunchAtLogin {
 public:
  // `autostart_dir` is the autostart folder of the user's configuration directory.
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path executable);
  // $XDG_CONFIG_HOME/autostart (absolute only) or ~/.config/autostart, for this process's own
  // executable; an error when neither variable is set or the executable cannot be read.
  static std::expected<XdgAutostart, std::string> from_environment();

  // Writes the entry (creating the folder); the error is the file system's text.
  std::expected<void, std::string> enable() override;
  // Removes the entry; success when there was none.
  std::expected<void, std::string> disable() override;
  // Whether the entry is there and not switched off by "Hidden=true".
  std::expected<bool, std::string> is_enabled() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

}  // namespace lumenwick::shell::gtk
