#pragma once
// Which folder an update may replace. Every release package carries a small marker file at its
// top, "lumenwick-release": its first line is the application identifier, and each further line
// names one of the release's top-level entries (the marker itself may be named or left out):
//
//   com.lumenwick.desktop
//   lumenwick
//   share
//
// A folder unpacked from such a package holds the marker and nothing the marker does not name;
// only such a folder is replaced whole. Anywhere else (a build tree, a folder the system's package
// manager owns, a folder shared with other programs or holding the user's own files) the update
// flow says that the installation is updated by other means and touches nothing.
//
// Pure functions and blocking file reads; any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace lumenwick::shell::installation {

inline constexpr std::string_view kMarkerName = "lumenwick-release";
// A marker names a handful of entries; anything longer is not one.
inline constexpr std::size_t kMaxMarkerBytes = std::size_t{64} * 1024;

struct Marker {
  // The release's top-level entries, the marker itself always among them.
  std::set<std::string> entries{};
};

// Reads a marker's text (empty lines are passed over). Errors: "it names another application",
// "it is larger than 65536 bytes", "{name} is not a name" (a line holding "/" or a control
// character, or one that is "." or "..").
std::expected<Marker, std::string> parse_marker(std::string_view text);

// Whether an update may replace `folder` whole. Errors:
// "This installation is updated by other means: {folder} was not unpacked from a Lumenwick
// release package" (no marker, or one that is not ours),
// "This installation is updated by other means: {folder} also holds {name}, which is not part of
// the release" (or "... also holds {name} and {n} more entries that are not part of the release"),
// "Failed to read the installation folder: {reason}".
std::expected<void, std::string> check_folder(const std::filesystem::path& folder);

}  // namespace lumenwick::shell::installation
