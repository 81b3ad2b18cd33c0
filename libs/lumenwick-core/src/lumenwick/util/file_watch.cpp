#include "lumenwick/util/file_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace lumenwick::util {
namespace {

constexpr std::uint32_t kEntryChanges =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr std::uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

DirectoryWatch::DirectoryWatch(std::filesystem::path dir, std::vector<std::string> names)
    : dir_(std::move(dir)), names_(std::move(names)), changed_(names_.size(), true) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  rewatch();
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void DirectoryWatch::mark_all() { changed_.assign(names_.size(), true); }

void DirectoryWatch::rewatch() {
  if (fd_ < 0) return;
  if (wd_ >= 0) (void)::inotify_rm_watch(fd_, wd_);
  wd_ = ::inotify_add_watch(fd_, dir_.c_str(), kEntryChanges | kDirectoryGone | IN_ONLYDIR);
  // Whatever happened while nothing was watched is unknown.
  mark_all();
}

void DirectoryWatch::drain() {
  if (fd_ < 0 || wd_ < 0) {
    // No notices: everything counts as changed, and a watch is tried again for the next look.
    mark_all();
    if (fd_ >= 0) rewatch();
    return;
  }
  alignas(inotify_event) char buf[4096];
  bool gone = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) gone = true;  // the notices themselves failed
      break;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      const char* name = buf + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        mark_all();
        continue;
      }
      if (event.wd != wd_) continue;  // a watch let go earlier
      if (event.mask & kDirectoryGone) {
        gone = true;
        continue;
      }
      if (event.len == 0) continue;
      const std::string_view entry(name, ::strnlen(name, event.len));
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == entry) changed_[i] = true;
      }
    }
  }
  if (gone) {
    // The directory was moved, removed or unmounted: the path may now name another one.
    wd_ = -1;
    mark_all();
    rewatch();
  }
}

bool DirectoryWatch::take(std::size_t index) {
  if (index >= names_.size()) return true;
  drain();
  const bool was = changed_[index];
  changed_[index] = false;
  // Without a watch in place nothing can be kept.
  if (wd_ < 0) return true;
  return was;
}

bool DirectoryWatch::take_any() {
  drain();
  bool any = wd_ < 0;
  for (std::size_t i = 0; i < changed_.size(); ++i) {
    any = any || changed_[i];
    changed_[i] = false;
  }
  return any;
}

}  // namespace lumenwick::util
