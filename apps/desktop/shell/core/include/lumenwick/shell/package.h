#pragma once
// Installing an update package: a gzip-compressed tar of the whole installation folder (its
// entries are paths inside the folder), with the release marker at its top (installation.h).
// The package is unpacked into a new folder beside the installed one, which then takes the
// installed one's place whole; the old folder is removed.
//
// Only a folder that is a release installation is replaced (installation::check_folder). Only
// folders and regular files are accepted. An entry whose path is absolute or climbs out of the
// folder ("..") is refused, and so are symbolic and hard links, other file types, an empty
// package, a truncated or damaged one, one without its release marker or whose marker does not
// name exactly its top-level entries, and one past the caps on entries and unpacked bytes (a
// sparse entry counts at its declared size). Every one of these is found in a first pass over
// the package, before anything is written; a refusal leaves the installed folder untouched and
// removes whatever was unpacked.
//
// Blocking file work: call it off the GTK main thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumenwick::shell::package {

// A release holds a handful of files of some tens of megabytes; these caps leave it room many
// times over.
inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} * 1024 * 1024 * 1024;

struct Limits {
  std::size_t max_entries = kMaxEntries;                 // every entry, folders included
  std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes;  // the files' declared sizes together
};

// Errors: the folder check's, "The update package is truncated or damaged: {}",
// "The update package is empty",
// "The update package holds a path outside the installation folder: {path}",
// "The update package holds a link: {path}",
// "The update package holds an entry that is neither a file nor a folder: {path}",
// "The update package holds more than {max_entries} entries",
// "The update package unpacks to more than {max_unpacked_bytes} bytes",
// "The update package lacks its release marker lumenwick-release",
// "The update package's release marker is not valid: {reason}",
// "The update package's release marker does not name {name}",
// "The update package's release marker names {name}, which the package does not hold",
// "Failed to unpack the update: {}", "Failed to replace the installation folder: {}".
// The first pass over a package, which writes nothing: everything that can be judged without
// unpacking it (entry types and paths, the caps, damage, the release marker). The same errors as
// replace_installation's but its folder's and writing's.
std::expected<void, std::string> survey(std::string_view package, const Limits& limits = {});

std::expected<void, std::string> replace_installation(std::string_view package,
                                                      const std::filesystem::path& install_dir,
                                                      const Limits& limits = {});

}  // namespace lumenwick::shell::package
