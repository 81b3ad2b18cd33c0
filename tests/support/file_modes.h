#pragma once

// File modes in tests: the permission bits of a path, a umask for a scope, and write protection
// that binds also for root.
//
// Makes a file's write protection bind in tests that run as root. File modes do not stop a
// process that holds CAP_DAC_OVERRIDE, so a chmod 0400 alone shows nothing there; while a
// FileModesBind lives, the calling thread (and any thread it starts meanwhile) goes without
// the capabilities that bypass file modes, so the modes decide as they do for an ordinary user.
// Capabilities are per thread on Linux: the rest of the process keeps its own.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumenwick::testing {

// The permission bits of `p` (as a number: 0600 prints as 384); 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

// True when the file can be opened for writing by this thread.
inline bool writable_by_this_thread(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class FileModesBind {
 public:
  // `probe` is a file whose modes already forbid writing; the guard drops the capabilities only
  // when that file can still be written.
  explicit FileModesBind(const std::filesystem::path& probe) {
    if (!writable_by_this_thread(probe)) {
      binds_ = true;
      return;
    }
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      reason_ = "cannot read this thread's capabilities";
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    constexpr std::uint32_t kBypass =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    reduced[0].effective &= ~kBypass;
    if (::syscall(SYS_capset, &header_, reduced) != 0) {
      reason_ = "cannot drop the capabilities that bypass file modes";
      return;
    }
    dropped_ = true;
    binds_ = !writable_by_this_thread(probe);
    if (!binds_) reason_ = "file modes do not stop writes here (not even without CAP_DAC_OVERRIDE)";
  }

  ~FileModesBind() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }

  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;

  // Whether the probe is now write-protected for this thread; else why not (a reason to skip).
  bool binds() const { return binds_; }
  const std::string& reason() const { return reason_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool binds_ = false;
  std::string reason_;
};

}  // namespace lumenwick::testing
