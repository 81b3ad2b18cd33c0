#pragma once
// Installing an update package: a gzip-compressed tar of the whole installation folder (its
// entries are paths inside the folder). The package is unpacked into a new folder beside the
// installed one, which then takes the installed one's place whole; the old folder is removed.
//
// Only folders and regular files are accepted. An entry whose path is absolute or climbs out of
// the folder ("..") is refused, and so are symbolic and hard links, other file types, an empty
// package and a truncated or damaged one; a refusal leaves the installed folder untouched and
// removes whatever was unpacked.
//
// Blocking file work: call it off the GTK main thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumenwick::shell::package {

// Errors: "The update package is truncated or damaged: {}", "The update package is empty",
// "The update package holds a path outside the installation folder: {path}",
// "The update package holds a link: {path}",
// "The update package holds an entry that is neither a file nor a folder: {path}",
// "Failed to unpack the update: {}", "Failed to replace the installation folder: {}".
std::expected<void, std::string> replace_installation(std::string_view package,
                                                      const std::filesystem::path& install_dir);

}  // namespace lumenwick::shell::package
