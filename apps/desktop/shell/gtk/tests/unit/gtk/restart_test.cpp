// The restart after an installed update starts the program that now stands at the path the
// program had at start, with the same arguments.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/shell/gtk/process.h"
#include "support/temp_dir.h"
#include "updater/package_maker.h"

extern char** environ;

namespace lumenwick::shell::gtk {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs `argv` to its end and answers its exit status and standard output.
Outcome run(std::vector<std::string> argv) {
  Outcome result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc == 0) {
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return result;
}

TEST(Restart, RunsTheProgramNowAtThePathTakenAtStartWithTheSameArguments) {
  lumenwick::testing::TempDir dir;
  const fs::path installed = dir.path() / "install";
  fs::create_directories(installed);
  const fs::path program = installed / "lumenwick";
  fs::copy_file(LUMENWICK_RESTART_PROBE, program);
  fs::permissions(program, fs::perms::owner_all);
  std::ofstream(installed / "lumenwick-release") << shell::testing::release_marker({"lumenwick"});
  // The update's program says that it ran, and with what.
  const fs::path package = dir.path() / "update.tar.gz";
  std::ofstream(package, std::ios::binary) << shell::testing::make_package(
      shell::testing::as_release(
          {{.path = "lumenwick", .data = "#!/bin/sh\necho \"new program $*\"\n", .mode = 0755}}));

  const Outcome result = run({program.string(), package.string()});
  EXPECT_EQ(result.out, "new program " + package.string() + "\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace lumenwick::shell::gtk
