#include "lumenwick/shell/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lumenwick/shell/installation.h"
#include "lumenwick/util/io_error.h"
#include "lumenwick/util/unique_fd.h"

namespace lumenwick::shell::package {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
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

// One entry of the package, its path and type already found acceptable.
struct Entry {
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  std::string_view name;  // as the package spells it
  fs::path rel;           // inside the folder; empty for the folder itself
  bool folder = false;    // else a regular file with a path of its own
};

// Walks the package's entries in order, refusing what no release holds before `visit` sees it.
template <class Visit>
std::expected<void, std::string> walk(std::string_view data, Visit&& visit) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return std::unexpected(std::string("Failed to unpack the update: out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return damaged(a.get());
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    // Warnings count as damage too: the packages are ours, and a doubtful one is not installed.
    if (rc != ARCHIVE_OK) return damaged(a.get());
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto rel = inside_path(name);
    if (!rel) {
      return std::unexpected("The update package holds a path outside the installation folder: " +
                             name);
    }
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      return std::unexpected("The update package holds a link: " + name);
    }
    if (type != AE_IFDIR && (type != AE_IFREG || rel->empty())) {
      return std::unexpected(
          "The update package holds an entry that is neither a file nor a folder: " + name);
    }
    if (auto done = visit(Entry{.a = a.get(),
                                .entry = entry,
                                .name = name,
                                .rel = std::move(*rel),
                                .folder = type == AE_IFDIR});
        !done) {
      return done;
    }
  }
}

// A regular file's declared size (a sparse one's whole size, holes included).
la_int64_t declared_size(archive_entry* entry) {
  return archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : 0;
}

// Hands the entry's data block by block to `take(bytes, size, offset)`; a block that reaches past
// the declared size is damage (a sparse map may claim so).
template <class Take>
std::expected<void, std::string> read_blocks(const Entry& e, Take&& take) {
  const la_int64_t size = declared_size(e.entry);
  for (;;) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(e.a, &block, &length, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return damaged(e.a);
    if (offset < 0 || offset > size || length > static_cast<std::uint64_t>(size - offset)) {
      return std::unexpected("The update package is truncated or damaged: the data of " +
                             std::string(e.name) + " runs past its size");
    }
    if (auto taken = take(static_cast<const char*>(block), length, offset); !taken) return taken;
  }
}

}  // namespace

std::expected<void, std::string> survey(std::string_view data, const Limits& limits) {
  std::size_t entries = 0;
  std::size_t files = 0;
  std::uint64_t unpacked = 0;
  std::vector<std::string> top_level;  // in the package's order
  std::optional<std::string> marker_text;
  auto walked = walk(data, [&](const Entry& e) -> std::expected<void, std::string> {
    if (++entries > limits.max_entries) {
      return std::unexpected(
          fmt::format("The update package holds more than {} entries", limits.max_entries));
    }
    if (e.rel.empty()) return {};
    const std::string top = e.rel.begin()->string();
    if (std::find(top_level.begin(), top_level.end(), top) == top_level.end()) {
      top_level.push_back(top);
    }
    if (e.folder) return {};
    ++files;
    const la_int64_t size = declared_size(e.entry);
    if (size < 0) return damaged(e.a);
    if (static_cast<std::uint64_t>(size) > limits.max_unpacked_bytes - unpacked) {
      return std::unexpected(fmt::format("The update package unpacks to more than {} bytes",
                                         limits.max_unpacked_bytes));
    }
    unpacked += static_cast<std::uint64_t>(size);
    const bool is_marker = e.rel == fs::path(installation::kMarkerName);
    if (is_marker && static_cast<std::uint64_t>(size) > installation::kMaxMarkerBytes) {
      return std::unexpected(fmt::format(
          "The update package's release marker is not valid: it is larger than {} bytes",
          installation::kMaxMarkerBytes));
    }
    // Every block is read here too (the gzip stream is read through either way), so that damage
    // shows before anything is written; only the marker's bytes are kept.
    std::string text(is_marker ? static_cast<std::size_t>(size) : 0, '\0');
    auto read = read_blocks(e,
                            [&](const char* bytes, std::size_t length,
                                la_int64_t offset) -> std::expected<void, std::string> {
                              if (is_marker) std::copy_n(bytes, length, text.begin() + offset);
                              return {};
                            });
    if (!read) return read;
    if (is_marker) marker_text = std::move(text);
    return {};
  });
  if (!walked) return walked;
  if (files == 0) return std::unexpected(std::string("The update package is empty"));
  if (!marker_text) {
    return std::unexpected("The update package lacks its release marker " +
                           std::string(installation::kMarkerName));
  }
  const auto marker = installation::parse_marker(*marker_text);
  if (!marker) {
    return std::unexpected("The update package's release marker is not valid: " + marker.error());
  }
  for (const auto& name : top_level) {
    if (!marker->entries.contains(name)) {
      return std::unexpected("The update package's release marker does not name " + name);
    }
  }
  for (const auto& name : marker->entries) {
    if (std::find(top_level.begin(), top_level.end(), name) == top_level.end()) {
      return std::unexpected("The update package's release marker names " + name +
                             ", which the package does not hold");
    }
  }
  return {};
}

namespace {

std::expected<void, std::string> write_file(const Entry& e, const fs::path& target) {
  const bool executable = (archive_entry_perm(e.entry) & 0100) != 0;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected("Failed to unpack the update: " + ec.message());
  util::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           executable ? 0755 : 0644));
  if (fd.get() < 0) {
    return std::unexpected("Failed to unpack the update: " + target.filename().string() + ": " +
                           util::io_error_text(errno));
  }
  auto written = read_blocks(
      e,
      [&](const char* bytes, std::size_t size,
          la_int64_t offset) -> std::expected<void, std::string> {
        while (size > 0) {
          const ssize_t n = ::pwrite(fd.get(), bytes, size, offset);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0)
            return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
          bytes += n;
          size -= static_cast<size_t>(n);
          offset += n;
        }
        return {};
      });
  if (!written) return written;
  // A hole at the end of a sparse entry is written by no block.
  if (::ftruncate(fd.get(), static_cast<off_t>(declared_size(e.entry))) != 0) {
    return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
  }
  if (fd.close() != 0) {
    return std::unexpected("Failed to unpack the update: " + util::io_error_text(errno));
  }
  return {};
}

// The second pass, once the survey found nothing to refuse.
std::expected<void, std::string> unpack(std::string_view data, const fs::path& dest) {
  return walk(data, [&](const Entry& e) -> std::expected<void, std::string> {
    const fs::path target = dest / e.rel;
    if (!e.folder) return write_file(e, target);
    std::error_code ec;
    if (!e.rel.empty()) fs::create_directories(target, ec);
    if (ec) return std::unexpected("Failed to unpack the update: " + ec.message());
    ::chmod(target.c_str(), 0755);
    return {};
  });
}

}  // namespace

std::expected<void, std::string> replace_installation(std::string_view package,
                                                      const fs::path& install_dir,
                                                      const Limits& limits) {
  fs::path installed = install_dir.lexically_normal();
  if (installed.filename().empty()) installed = installed.parent_path();
  // Asked again right before anything is written: the folder may have changed since the check.
  if (auto ours = installation::check_folder(installed); !ours) return ours;
  if (auto acceptable = survey(package, limits); !acceptable) return acceptable;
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
