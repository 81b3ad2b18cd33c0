#include "lumenwick/util/file_lock.h"

#include <string>
#include <system_error>
#include <unordered_map>

namespace lumenwick::util {

std::mutex& file_lock(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  // Never destroyed: callers may hold a reference until the process exits.
  static auto* registry = new std::unordered_map<std::string, std::mutex>();

  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  const std::string text = key.lexically_normal().string();

  std::lock_guard lock(registry_mutex);
  return registry->try_emplace(text).first->second;
}

}  // namespace lumenwick::util
