#pragma once

// Serialising the read-modify-write of one file between the threads of this process.

#include <filesystem>
#include <mutex>

namespace lumenwick::util {

// One process-wide mutex per file, for read-modify-write of that file. The key is the lexically
// normal absolute path, so different spellings of one path share a mutex. The mutexes live until
// the process exits.
std::mutex& file_lock(const std::filesystem::path& path);

}  // namespace lumenwick::util
