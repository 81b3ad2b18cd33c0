#pragma once

// Whether named entries of one directory may have changed, from the kernel's notices (inotify),
// so that a reader keeps what it read until the entry changes instead of reading it again.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenwick::util {

// Threads: one at a time (the owner serialises its calls).
//
// Every change to an entry made through this directory (written, truncated, replaced by a
// rename, created, removed, its mode or times changed) is noticed by the first look after the
// system call that made it returns, whichever process made it. When the notices cannot be had
// (no watch could be made, the kernel's queue overflowed, the directory itself was moved or
// removed) every entry counts as changed, at every look until a watch is in place again; so a
// reader never keeps a stale copy, it only reads more often.
class DirectoryWatch {
 public:
  DirectoryWatch(std::filesystem::path dir, std::vector<std::string> names);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // True when the entry `names[index]` may have changed since the last call of `take(index)`
  // (always true at the first call). Answers and forgets.
  bool take(std::size_t index);
  // True when any of the entries may have changed since the last look at it; forgets for all.
  bool take_any();

  // The descriptor that becomes readable with each notice (for a NoticeSet), -1 when none.
  int notice_fd() const { return fd_; }
  // True while a watch is in place, so that a change is noticed; false while every look counts
  // everything as changed.
  bool in_place() const { return fd_ >= 0 && wd_ >= 0; }

 private:
  // Takes the notices waiting; marks what they name (everything when they cannot be trusted).
  void drain();
  void mark_all();
  void rewatch();

  std::filesystem::path dir_;
  std::vector<std::string> names_;
  std::vector<bool> changed_;
  int fd_ = -1;
  int wd_ = -1;
};

}  // namespace lumenwick::util
