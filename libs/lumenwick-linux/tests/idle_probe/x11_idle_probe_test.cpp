#include "lumenwick/linux/x11_idle_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumenwick::linux_impl {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// An Xvfb server of this test's own, on a display number it picks itself (-displayfd), stopped
// by its process id.
class Xvfb {
 public:
  // Starts the server with `extra` arguments; `missing` is set when Xvfb is not installed.
  explicit Xvfb(const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end alone is handed to the server, as descriptor 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: like a desktop session's server, which its other clients keep from starting
    // over (and its idle time with it) each time the probe's connection, its only client, closes.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset",  "-nolisten",
                                     "tcp",  "-screen",    "0", "320x240x24"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      missing_ = rc == ENOENT;
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    display_ = read_display(fds[0]);
    ::close(fds[0]);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  bool missing() const { return missing_; }
  // ":N", once the server is ready for clients.
  const std::optional<std::string>& display() const { return display_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  // The server writes its display number and a newline once it accepts connections; end of
  // file (it exited) or no number within 20 s gives none.
  static std::optional<std::string> read_display(int fd) {
    std::string number;
    const auto deadline = Steady::now() + 20s;
    while (Steady::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      number.append(buf, static_cast<std::size_t>(n));
      if (const auto nl = number.find('\n'); nl != std::string::npos) {
        return ":" + number.substr(0, nl);
      }
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  bool missing_ = false;
  std::optional<std::string> display_;
};

// A display number nobody uses: Xlib finds no server there (it only tries local sockets).
constexpr std::string_view kNoServer = ":65431";

TEST(X11IdleProbe, AnswersTheIdleTimeAndItGrows) {
  Xvfb server;
  if (server.missing()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.display().has_value()) << "Xvfb did not start";
  const platform::IdleProbe probe = x11_idle_probe(server.display());
  const platform::IdleProbe copy = probe;  // what the driver thread holds

  const std::optional<double> first = probe();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, 0.0);
  EXPECT_LT(*first, 600.0);

  // Nobody touches the virtual keyboard or pointer: the idle time only grows (milliseconds).
  std::optional<double> later = copy();
  for (const auto deadline = Steady::now() + 10s;
       later && *later <= *first && Steady::now() < deadline; later = copy()) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(*later, *first);

  // Calls from another thread make their own connection.
  std::optional<double> from_thread;
  std::thread([&] { from_thread = probe(); }).join();
  ASSERT_TRUE(from_thread.has_value());
  EXPECT_GE(*from_thread, *later);

  // The display went away: the probe answers nothing, without a connection left behind.
  server.stop();
  EXPECT_EQ(probe(), std::nullopt);
}

TEST(X11IdleProbe, ADisplayWithoutTheExtensionAnswersNothing) {
  Xvfb server({"-extension", "MIT-SCREEN-SAVER"});
  if (server.missing()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.display().has_value()) << "Xvfb did not start";
  EXPECT_EQ(x11_idle_seconds(server.display()), std::nullopt);
  EXPECT_EQ(x11_idle_probe(server.display())(), std::nullopt);
}

TEST(X11IdleProbe, NoDisplayAnswersNothing) {
  EXPECT_EQ(x11_idle_seconds(std::string(kNoServer)), std::nullopt);
  EXPECT_EQ(x11_idle_probe(std::string(kNoServer))(), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::linux_impl
