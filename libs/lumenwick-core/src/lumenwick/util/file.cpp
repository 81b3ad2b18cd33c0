#include "lumenwick/util/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "lumenwick/util/io_error.h"

namespace lumenwick::util {
namespace {

std::atomic<std::uint64_t> g_files_opened{0};

// Every open of this module goes through here, so that the count below sees it.
int open_counted(const char* path, int flags, mode_t mode = 0) {
  g_files_opened.fetch_add(1, std::memory_order_relaxed);
  return ::open(path, flags, mode);
}

std::unexpected<std::string> os_error(int err) { return std::unexpected(io_error_text(err)); }

// Writes all of `data` to fd; 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::uint64_t random_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  // No entropy at hand: the process id and a counter still keep names apart; O_EXCL catches
  // the rest.
  static std::atomic<std::uint64_t> counter{0};
  return (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
}

// Flushes a directory's entries to disk. Some file systems refuse to flush a directory; the
// rename has already taken effect then, so the outcome is not reported.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = open_counted(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes, flushes and closes fd; 0 or the errno of the first failure. fd is closed in any case.
int finish_file(int fd, std::string_view contents) {
  int err = write_all(fd, contents);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Whether `name` is one write_file_atomic gives its temporary files: ".<name>.<16 lower-case
// hexadecimal digits>.tmp" with a name that is not empty.
bool is_atomic_write_temporary(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr std::size_t kDigits = 16;
  if (name.size() < 1 + 1 + 1 + kDigits + kTail.size() || name.front() != '.' ||
      !name.ends_with(kTail)) {
    return false;
  }
  const std::string_view digits = name.substr(name.size() - kTail.size() - kDigits, kDigits);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex && name[name.size() - kTail.size() - kDigits - 1] == '.';
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& dir,
                                     std::chrono::sys_time<std::chrono::nanoseconds> cutoff) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    if (!is_atomic_write_temporary(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto written = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (written < cutoff && ::unlinkat(::dirfd(d), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::uint64_t files_opened() { return g_files_opened.load(std::memory_order_relaxed); }

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = open_counted(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view contents,
                                                   std::optional<std::filesystem::perms> mode) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return os_error(EISDIR);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // Without an explicit mode, a file that is replaced keeps its permissions, as an in-place
  // rewrite would.
  std::optional<mode_t> final_mode;
  if (mode) {
    final_mode = static_cast<mode_t>(*mode & std::filesystem::perms::mask);
  } else {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) final_mode = st.st_mode & 07777;
  }

  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.{:016x}.tmp", name.string(), random_suffix());
    fd = open_counted(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      final_mode ? *final_mode : mode_t{0666});
    if (fd < 0 && errno != EEXIST) return os_error(errno);
  }
  if (fd < 0) return os_error(EEXIST);

  int err = 0;
  // The umask may have narrowed the mode at creation; set it exactly.
  if (final_mode && ::fchmod(fd, *final_mode) != 0) err = errno;
  if (err == 0) {
    err = finish_file(fd, contents);
  } else {
    ::close(fd);
  }
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  sync_directory(dir);
  return {};
}

std::expected<void, std::string> write_file_via_tmp(const std::filesystem::path& path,
                                                    std::string_view contents) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const int fd = open_counted(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  int err = finish_file(fd, contents);
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  std::filesystem::path dir = path.parent_path();
  sync_directory(dir.empty() ? std::filesystem::path(".") : dir);
  return {};
}

std::expected<void, std::string> create_private_dir(const std::filesystem::path& path) {
  constexpr mode_t kPrivate = 0700;
  std::filesystem::path dir = path;
  if (!dir.has_filename()) dir = dir.parent_path();  // "a/b/" names "a/b"
  if (dir.empty()) return os_error(ENOENT);
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return os_error(ec.value());
  }
  if (::mkdir(dir.c_str(), kPrivate) != 0) {
    if (errno != EEXIST) return os_error(errno);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    if ((st.st_mode & 07777) == kPrivate) return {};
  }
  // Also right after mkdir: the umask may have taken bits the owner needs.
  if (::chmod(dir.c_str(), kPrivate) != 0) return os_error(errno);
  return {};
}

std::expected<bool, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return os_error(errno);
}

}  // namespace lumenwick::util
