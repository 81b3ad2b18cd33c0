#pragma once
// The first line a child process writes on a pipe: what the suites' daemons and windows print
// once they are ready (a bus address, "ready").

#include <chrono>
#include <string>

namespace lumenwick::testing {

// Reads from `fd` up to the first newline (left out), end of file or `limit`, whichever comes
// first; what was read by then. The caller keeps and closes `fd`.
std::string read_line(int fd, std::chrono::milliseconds limit);

}  // namespace lumenwick::testing
