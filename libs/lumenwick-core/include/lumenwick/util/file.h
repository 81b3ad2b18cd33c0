#pragma once

// Whole-file reads and writes. Error texts are io_error_text forms.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::util {

// How many files the operations below opened in this process so far (each read, each write's
// temporary file, each directory flush). Tests look at it to tell that a step touched no file.
std::uint64_t files_opened();

// The whole contents of a file.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes contents to a uniquely named temporary file in the same directory
// (".<name>.<random>.tmp"), created with exactly `mode` when given (else 0666 less the umask),
// flushes it to disk, renames it over `path` and flushes the directory. On failure the temporary
// file is removed and the old file is left untouched.
std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& path, std::string_view contents,
    std::optional<std::filesystem::perms> mode = std::nullopt);

// Removes the temporary files that writes of write_file_atomic cut short by a crash left in
// `dir` (".<name>.<16 hexadecimal digits>.tmp") and that were last written before `cutoff`: a
// write in progress wrote its file moments ago, so it keeps it. Nothing else is touched (other
// names, directories, links, the folders below). Gives how many files went; a folder that cannot
// be read gives 0.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir,
                                     std::chrono::sys_time<std::chrono::nanoseconds> cutoff);

// Writes contents to exactly "<path>.tmp", then renames that file over `path`.
std::expected<void, std::string> write_file_via_tmp(const std::filesystem::path& path,
                                                    std::string_view contents);

// Makes `path` a directory that only its owner may use (0700, exactly, whatever the umask):
// created when missing, together with any missing parents (those with the default mode, as
// `mkdir -p` makes them); a directory already there is set to 0700 as well, so one that an
// older build left open to others is closed too. Nothing in it is touched. A path that exists
// but is not a directory fails.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& path);

// Removes a file: true when it was removed, false when it was not there.
std::expected<bool, std::string> remove_file(const std::filesystem::path& path);

}  // namespace lumenwick::util
