#pragma once

// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes away.

#include <filesystem>
#include <string_view>

namespace lumenwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumenwick::testing
