#pragma once
// What the monitor's Wayland suites share: a private session (runtime folder, home, buses) in
// which a compositor runs headless with software rendering, the test's own client windows, and
// the monitor's events read in order. Everything is started here on private sockets and stopped
// by its process id (with its process group, so a compositor's Xwayland goes too).
//
// Compositors refuse to run as root, so a suite that runs as root first becomes one
// unprivileged user for the whole test program: the compositor, its clients and the monitor
// then share that user, as on a desktop.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumenwick/platform/system_event.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"

namespace lumenwick::testing {

using namespace std::chrono_literals;

// Long enough for a loaded machine; only a failing test waits it out.
inline constexpr auto kArrives = 15s;
// How long a monitor may take to get ready: its set-up makes several calls to the desktop, each
// with a time-out of its own, and a loaded desktop may answer each one late.
inline constexpr auto kStarts = 60s;
// How long an event that should not come is waited for.
inline constexpr auto kQuiet = 700ms;

// Why the suite cannot run here, or empty: it runs only as the whole program that its
// integration.wayland.* test starts (the discovered cases skip), and only where `program` is
// installed.
std::string suite_skip_reason(const std::string& program);

// Whether `program` is found through PATH; its full path.
std::optional<std::filesystem::path> find_program(const std::string& program);

// X servers keep their sockets in /tmp/.X11-unix, which a system makes at boot, root's with mode
// 1777. Where nothing made it, the first Xwayland of a compositor running as the unprivileged
// user makes it its own with mode 0755, and GNOME Shell, which starts its Xwayland only in the
// standard folder, then fails. When running as root, makes it (or puts it back) in that form;
// the reason when it cannot.
std::optional<std::string> ensure_x11_socket_dir();

// Becomes the unprivileged user "nobody" when running as root; the reason when that fails.
std::optional<std::string> become_unprivileged();

// A child process in a process group of its own, with extra environment, stopped by its id.
class Process {
 public:
  // Starts `argv` with the environment `env` (NAME=value entries over this process's own; an
  // entry "NAME=" with nothing after it removes NAME), its output to `log`. With `read_line`,
  // waits up to `timeout` for the first line the program writes to descriptor 3.
  Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& log, bool read_line = false,
          std::chrono::seconds timeout = 30s);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const;
  const std::string& line() const { return line_; }
  // SIGTERM to its group, then SIGKILL after 5 s.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// A dbus-daemon of the session kind on an address of its own in `dir` (also standing in for the
// system bus where a compositor needs one).
class Bus {
 public:
  Bus(const std::filesystem::path& dir, const std::filesystem::path& log);
  const std::string& address() const { return process_->line(); }

 private:
  std::unique_ptr<Process> process_;
};

// What each compositor's suite starts from: a temporary folder holding the session's runtime
// folder (private to the user, as Wayland asks), a folder for the logs and a data home (made by
// the suites that use one), and a session bus; or why the suite skips or failed.
struct SuiteHome {
  std::unique_ptr<TempDir> dir;
  std::filesystem::path runtime, logs, data;
  std::unique_ptr<Bus> session_bus;
  std::string skip, failure;
};

// Fills `home` for the suite of `compositor` (the program that must be installed), as the
// unprivileged user the suite then runs as. False when the suite goes no further: `skip` or
// `failure` says why.
bool make_suite_home(SuiteHome& home, const std::string& compositor);

// Polls `done` every 20 ms until it holds or `timeout` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = kArrives) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The identifiers of the AppActivated events that arrive, in order: waits for `count` of them,
// then for kQuiet more to show that no other came.
std::vector<std::string> activations(platform::SystemEventReceiver& receiver, std::size_t count);

// The last `count` lines of the file at `path` (a compositor's log, for a failure message).
std::string log_tail(const std::filesystem::path& path, std::size_t count = 30);

// A line of the monitor that starts with `prefix`; none when there is none.
std::optional<std::string> line_starting(const CapturingDiagnostics& diagnostics,
                                         std::string_view prefix);

// The first file in `dir` whose name starts with `prefix` and does not end with ".lock".
std::optional<std::filesystem::path> find_socket(const std::filesystem::path& dir,
                                                 std::string_view prefix);

// The test window program (built beside the suites).
std::filesystem::path test_window_program();

// Starts the test window program with `args` and the environment `env`, its output to `log`,
// and waits for its first line, "ready" once its window shows (the caller checks `line()`).
std::unique_ptr<Process> start_test_window(std::vector<std::string> args,
                                           const std::map<std::string, std::string>& env,
                                           const std::filesystem::path& log);

// Writes `text` to `path` with mode `mode`.
void write_file(const std::filesystem::path& path, const std::string& text,
                std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);

// A connection of the test's own to the bus at `address`, for calls in the test's name.
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  bool connected() const { return connection_ != nullptr; }

  // The reply as text (GVariant's print form), or the error's text after "error: ".
  std::string call(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method,
                   GVariant* parameters = nullptr, int timeout_ms = 10000);
  // Sends a signal to `destination` alone; whether it went out.
  bool signal(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& name, GVariant* parameters);

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace lumenwick::testing
