// A stand-in for the program through an update and its restart: it takes its own path at
// start as the application does, installs the package named by its one argument over its own
// folder with the updater's installer, and restarts. Started again as the old program (a
// restart that took the old, deleted file), it prints "old program" and ends with 3.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumenwick/shell/gtk/process.h"
#include "lumenwick/shell/package.h"

namespace gtk = lumenwick::shell::gtk;

int main(int argc, char** argv) {
  if (std::getenv("LUMENWICK_PROBE_RESTARTED") != nullptr) {
    std::puts("old program");
    return 3;
  }
  if (argc != 2) return 2;
  const auto program = gtk::running_program();
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  if (auto installed =
          lumenwick::shell::package::replace_installation(package, program->parent_path());
      !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 2;
  }
  ::setenv("LUMENWICK_PROBE_RESTARTED", "1", 1);
  const std::string failure =
      gtk::restart_process(*program, std::vector<std::string>(argv, argv + argc));
  std::fprintf(stderr, "restart failed: %s\n", failure.c_str());
  return 4;
}
