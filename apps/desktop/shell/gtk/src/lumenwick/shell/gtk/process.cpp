#include "lumenwick/shell/gtk/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumenwick::shell::gtk {

void ImmediateExit::exit(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::string restart_process(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace lumenwick::shell::gtk
