#include "wayland_rig.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "support/read_line.h"

extern char** environ;

namespace lumenwick::testing {

std::string suite_skip_reason(const std::string& program) {
  const char* whole = std::getenv("LUMENWICK_WAYLAND_SUITE");
  if (whole == nullptr || std::string(whole) != "1") {
    return "runs as one program, started by its integration.wayland.* test";
  }
  if (!find_program(program)) {
    return program + " is not installed (scripts/bootstrap installs it)";
  }
  return {};
}

std::optional<std::filesystem::path> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> become_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string("could not become an unprivileged user: ") + std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> ensure_x11_socket_dir() {
  if (::geteuid() != 0) return std::nullopt;
  const char* dir = "/tmp/.X11-unix";
  if (::mkdir(dir, 01777) != 0 && errno != EEXIST) {
    return std::string("could not make /tmp/.X11-unix: ") + std::strerror(errno);
  }
  struct stat st {};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::string("/tmp/.X11-unix is not a folder");
  }
  constexpr mode_t kStandard = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
  if (st.st_uid == 0 && (st.st_mode & 07777) == kStandard) return std::nullopt;
  // mkdir's mode is cut by the umask, and a folder an unprivileged X server made is its own.
  if (::chown(dir, 0, 0) != 0 || ::chmod(dir, kStandard) != 0) {
    return std::string("could not give /tmp/.X11-unix its standard form: ") + std::strerror(errno);
  }
  return std::nullopt;
}

bool make_suite_home(SuiteHome& home, const std::string& compositor) {
  home.skip = suite_skip_reason(compositor);
  if (!home.skip.empty()) return false;
  if (auto failed = ensure_x11_socket_dir()) {
    home.failure = *failed;
    return false;
  }
  if (auto failed = become_unprivileged()) {
    home.failure = *failed;
    return false;
  }
  home.dir = std::make_unique<TempDir>();
  home.runtime = home.dir->path() / "run";
  home.logs = home.dir->path() / "logs";
  home.data = home.dir->path() / "data";
  std::filesystem::create_directories(home.runtime);
  std::filesystem::create_directories(home.logs);
  std::filesystem::permissions(home.runtime, std::filesystem::perms::owner_all);
  home.session_bus = std::make_unique<Bus>(home.dir->path() / "bus", home.logs / "bus.log");
  return true;
}

Process::Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log, bool read_line, std::chrono::seconds timeout) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (read_line && ::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_line) posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (read_line) ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    if (read_line) ::close(fds[0]);
    return;
  }
  if (!read_line) return;
  line_ = ::lumenwick::testing::read_line(fds[0], timeout);
  ::close(fds[0]);
}

bool Process::running() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

void Process::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // What is left of its group (an Xwayland the compositor started) goes with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

Bus::Bus(const std::filesystem::path& dir, const std::filesystem::path& log) {
  std::filesystem::create_directories(dir);
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:dir=" + dir.string(), "--print-address=3"},
      std::map<std::string, std::string>{}, log, /*read_line=*/true);
}

std::vector<std::string> activations(platform::SystemEventReceiver& receiver, std::size_t count) {
  std::vector<std::string> ids;
  while (ids.size() < count) {
    auto event = receiver.recv_for(kArrives);
    if (!event) break;
    if (auto* activated = std::get_if<platform::SystemEvent::AppActivated>(&event->value)) {
      ids.push_back(activated->app.bundle_id);
    }
  }
  while (auto event = receiver.recv_for(kQuiet)) {
    if (auto* activated = std::get_if<platform::SystemEvent::AppActivated>(&event->value)) {
      ids.push_back(activated->app.bundle_id);
    }
  }
  return ids;
}

std::string log_tail(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.erase(lines.begin());
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::optional<std::string> line_starting(const CapturingDiagnostics& diagnostics,
                                         std::string_view prefix) {
  for (const auto& line : diagnostics.lines()) {
    if (line.starts_with(prefix)) return line;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_socket(const std::filesystem::path& dir,
                                                 std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with(".lock")) return entry.path();
  }
  return std::nullopt;
}

std::filesystem::path test_window_program() { return LUMENWICK_TEST_WINDOW; }

std::unique_ptr<Process> start_test_window(std::vector<std::string> args,
                                           const std::map<std::string, std::string>& env,
                                           const std::filesystem::path& log) {
  args.insert(args.begin(), test_window_program().string());
  return std::make_unique<Process>(std::move(args), env, log, /*read_line=*/true);
}

void write_file(const std::filesystem::path& path, const std::string& text,
                std::filesystem::perms mode) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, mode);
}

BusClient::BusClient(const std::string& address) {
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

BusClient::~BusClient() {
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

std::string BusClient::call(const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& method,
                            GVariant* parameters, int timeout_ms) {
  if (connection_ == nullptr) return "error: not connected";
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (reply == nullptr) return std::string("error: ") + (error ? error->message : "no answer");
  g_autofree gchar* text = g_variant_print(reply, FALSE);
  return text;
}

}  // namespace lumenwick::testing

namespace lumenwick::testing {

bool BusClient::signal(const std::string& destination, const std::string& path,
                       const std::string& interface, const std::string& name,
                       GVariant* parameters) {
  if (connection_ == nullptr) return false;
  const gboolean sent =
      g_dbus_connection_emit_signal(connection_, destination.c_str(), path.c_str(),
                                    interface.c_str(), name.c_str(), parameters, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  return sent != FALSE;
}

}  // namespace lumenwick::testing
