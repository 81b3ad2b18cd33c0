#include "lumenwick/shell/gtk/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace lumenwick::shell::gtk {

void ImmediateExit::exit(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::expected<std::filesystem::path, std::string> running_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Cannot find the running program: " + error.message());
  return program;
}

std::string restart_process(const std::filesystem::path& program,
                            std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace lumenwick::shell::gtk
