#include "lumenwick/shell/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lumenwick/util/io_error.h"

namespace lumenwick::shell::package {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error a delayed write may only show here.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes a folder with everything in it when it goes out of scope.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

std::unexpected<std::string> damaged(archive* a) {
  return std::unexpected("The update package is truncated or damaged: " + archive_text(a));
}

// The entry's path inside the folder ("./" parts dropped); empty for the folder itself; nothing
// when the path is absolute or has a ".." part.
std::optional<fs::path> inside_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

std::expected<void, std::string> write_entry(archive* a, archive_entry* entry,
                                             const fs::path& target) {
  const bool executable = (archive_entry_perm(entry) & 0100) != 0;
  const bool size_set = archive_entry_size_is_set(entry) != 0;
  const la_int64_t entry_size = archive_entry_size(entry);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected("Failed to unpack the update: " + ec.message());
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           executable ? 0755 : 0644));
  if (fd.get() < 0) {
    return std::unexpected("Failed to unpack the update: " + target.filename().string() + ": " +
                           util::io_error_text(errno));
  }
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return damaged(a);
    const auto* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd.get(), bytes, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
      bytes += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
  // A hole at the end of a sparse entry is written by no block.
  if (size_set && ::ftruncate(fd.get(), static_cast<off_t>(entry_size)) != 0) {
    return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
  }
  if (fd.close() != 0) {
    return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
  }
  return {};
}

std::expected<void, std::string> unpack(std::string_view data, const fs::path& dest) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return std::unexpected(std::string("Failed to unpack the update: out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return damaged(a.get());
  }
  std::size_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings count as damage too: the packages are ours, and a doubtful one is not installed.
    if (rc != ARCHIVE_OK) return damaged(a.get());
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto rel = inside_path(name);
    if (!rel) {
      return std::unexpected("The update package holds a path outside the installation folder: " +
                             name);
    }
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      return std::unexpected("The update package holds a link: " + name);
    }
    if (type == AE_IFDIR) {
      std::error_code ec;
      if (!rel->empty()) fs::create_directories(dest / *rel, ec);
      if (ec) return std::unexpected("Failed to unpack the update: " + ec.message());
      ::chmod((dest / *rel).c_str(), 0755);
      continue;
    }
    if (type != AE_IFREG || rel->empty()) {
      return std::unexpected(
          "The update package holds an entry that is neither a file nor a folder: " + name);
    }
    if (auto written = write_entry(a.get(), entry, dest / *rel); !written) return written;
    ++unpacked;
  }
  if (unpacked == 0) return std::unexpected(std::string("The update package is empty"));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_installation(std::string_view package,
                                                      const fs::path& install_dir) {
  fs::path installed = install_dir.lexically_normal();
  if (installed.filename().empty()) installed = installed.parent_path();
  struct stat old_folder {};
  if (::stat(installed.c_str(), &old_folder) != 0 || !S_ISDIR(old_folder.st_mode)) {
    return std::unexpected("Failed to replace the installation folder: " + installed.string() +
                           " is not a folder");
  }

  // The new folder lies beside the installed one, on the same file system, so that the two
  // change places in one rename.
  std::string pattern =
      (installed.parent_path() / ("." + installed.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
  }
  const fs::path staging = pattern;
  RemoveOnExit cleanup(staging);  // after the swap it holds the old installation

  if (auto unpacked = unpack(package, staging); !unpacked) return unpacked;
  ::chmod(staging.c_str(), old_folder.st_mode & 07777);

  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected("Failed to replace the installation folder: " +
                           util::io_error_text(errno));
  }
  // A file system without atomic exchange: move the old folder aside, then the new one in (and
  // the old one back should that fail).
  const fs::path aside = staging.string() + ".old";
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    return std::unexpected("Failed to replace the installation folder: " +
                           util::io_error_text(errno));
  }
  if (::rename(staging.c_str(), installed.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), installed.c_str());
    return std::unexpected("Failed to replace the installation folder: " +
                           util::io_error_text(err));
  }
  RemoveOnExit old(aside);
  return {};
}

}  // namespace lumenwick::shell::package
