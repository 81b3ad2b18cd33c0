#pragma once
// The GNOME Shell extension that ships with Lumenwick: its files for a given shell, and their
// installation into the user's extension folder.
//
// Threads: any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumenwick::linux_impl {

inline constexpr std::string_view kGnomeExtensionUuid = "lumenwick-foreground@lumenwick.com";

struct GnomeExtensionFiles {
  std::string metadata;   // metadata.json
  std::string extension;  // extension.js
};

// The files for GNOME Shell `major`: the imports form up to 44, the module form from 45 on.
GnomeExtensionFiles gnome_extension_files(int major);

// The major version in a "ShellVersion" text ("43.9" gives 43); 0 when it has none.
int gnome_shell_major(std::string_view version);

enum class ExtensionInstall { already_current, installed, updated, newer_kept };

// Writes the extension into `extensions_dir`/<uuid>/ (each file with the atomic writer) when it
// is missing or older, or when its version is ours but its files are another shell's; a newer
// version (from a newer Lumenwick) is left as it is. The folder's reason when it cannot be
// written.
std::expected<ExtensionInstall, std::string> install_gnome_extension(
    const std::filesystem::path& extensions_dir, const GnomeExtensionFiles& files);

}  // namespace lumenwick::linux_impl
