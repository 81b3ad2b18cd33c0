#include "support/read_line.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace lumenwick::testing {

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    if (::read(fd, &c, 1) <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace lumenwick::testing
