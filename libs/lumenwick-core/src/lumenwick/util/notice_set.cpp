#include "lumenwick/util/notice_set.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace lumenwick::util {

NoticeSet::NoticeSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

NoticeSet::~NoticeSet() {
  if (epoll_ >= 0) ::close(epoll_);
}

bool NoticeSet::add(int fd) {
  if (epoll_ < 0 || fd < 0) {
    complete_ = false;
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST) {
    complete_ = false;
    return false;
  }
  return true;
}

bool NoticeSet::take() {
  if (!complete()) return true;
  epoll_event events[8];
  int n = 0;
  do {
    n = ::epoll_wait(epoll_, events, 8, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

}  // namespace lumenwick::util
