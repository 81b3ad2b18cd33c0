#pragma once

// Descriptors whose notices a sleep learns of (an epoll set), so that a thread that polls at a
// fixed pace can tell, when it wakes, whether anything it watches has spoken since it last
// looked, without reading each descriptor.

namespace lumenwick::util {

// Threads: one at a time. The descriptors added stay owned by whoever added them, and must stay
// open while the set is used.
//
// The set is edge-triggered: every notice that arrives on any descriptor after it was added is
// reported once by the next look, whether or not the descriptor's owner has read the notices
// before it. Reading them stays the owner's business; the set never reads them.
class NoticeSet {
 public:
  NoticeSet();
  ~NoticeSet();
  NoticeSet(const NoticeSet&) = delete;
  NoticeSet& operator=(const NoticeSet&) = delete;

  // Watches `fd` (a descriptor that becomes readable with each notice, such as an inotify one).
  // False when it cannot be watched; the set then counts as incomplete for good.
  bool add(int fd);

  // True when every descriptor handed to add() is watched: only then can a look that finds
  // nothing mean that nothing came.
  bool complete() const { return epoll_ >= 0 && complete_; }

  // The epoll descriptor to wait on (-1 when none could be made).
  int fd() const { return epoll_; }

  // Takes the notices that arrived since the last look, without waiting: true when any did, or
  // when the set cannot tell.
  bool take();

 private:
  int epoll_ = -1;
  bool complete_ = true;
};

}  // namespace lumenwick::util
