#include "lumenwick/linux/host_name.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lumenwick/util/file.h"
#include "lumenwick/util/utf8.h"

extern char** environ;

namespace lumenwick::linux_impl {
namespace {

using Steady = std::chrono::steady_clock;

// More output than any name needs is read and dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

std::optional<std::string> usable(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = platform::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Waits for the child until `deadline`; kills it when it is still running then. True when it
// exited with status 0.
bool reap(pid_t pid, Steady::time_point deadline) {
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (Steady::now() >= deadline) {
      // The child leads a process group of its own: whatever it started goes with it.
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Removes one layer of shell quoting from a value of an environment-style file.
std::string unquote(std::string_view v) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        out += c;
      }
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        out += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> run_command_trimmed(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  const auto deadline = Steady::now() + timeout;
  std::string output;
  bool complete = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      complete = true;
      break;
    }
    if (output.size() < kMaxOutput) output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Out of time while reading: end the program (and what it started) now. The child is not
  // reaped yet, so its process group cannot belong to anyone else.
  if (!complete) ::kill(-pid, SIGKILL);
  const bool ok = reap(pid, complete ? deadline : Steady::now());
  if (!ok || !complete) return std::nullopt;
  return usable(output);
}

std::optional<std::string> pretty_hostname_from_machine_info(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::optional<std::string> value;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with(kKey)) {
      line.remove_prefix(kKey.size());
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
      value = unquote(line);
    }
  }
  if (!value) return std::nullopt;
  return usable(*value);
}

std::optional<std::string> kernel_host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return usable(buf);
}

std::string HostNameSource::device_name() {
  if (auto text = util::read_file(options_.machine_info)) {
    if (auto name = pretty_hostname_from_machine_info(*text)) {
      return platform::clamp_device_name(*name);
    }
  }
  if (auto name =
          run_command_trimmed(options_.hostnamectl, options_.hostnamectl_args, options_.timeout)) {
    return platform::clamp_device_name(*name);
  }
  if (options_.host_name) {
    if (auto name = options_.host_name()) return platform::clamp_device_name(*name);
  }
  return std::string(platform::kUnknownDevice);
}

}  // namespace lumenwick::linux_impl
