// The resource figures of the running application, each against a floor program of our own
// measured in the same run, the two alternating round by round. Run by hand, pinned:
//
//   taskset -c 0,1 build/dev/bench/resources/bench_resources [--rounds N] [--settle S]
//       [--window S] [--night-hours H] [--night-speed X]
//       [--figures quiet,grace,night,frame,openings] [--openings N] [--reduced-motion]
//
// Everything runs on a desktop of the program's own: an Xvfb with openbox, a dbus-daemon with a
// gnome-keyring unlocked by a throw-away password, and a fake StatusNotifierWatcher that stands
// in for the panel. Every program it starts it stops by process id. The application runs paired:
// each run gets fresh data folders with "config.json" and "credentials.json" written through the
// application's own stores, the tokens in the keyring. The service address is a host under
// ".invalid", so every upload fails quietly and the driver backs off as it does offline.
//
// The figures:
//   quiet  the popover loaded and hidden, outside a downtime window:
//          memory (PSS of the process tree) against one hidden view of the floor;
//          idle CPU against a bare process that wakes every 50 ms, and against that process
//          plus one hidden view of the floor;
//          the same memory with the reports window open against two views;
//          start-up to the status-bar item's registration against the floor's first paint;
//          the driver thread alone against the waker, and against the same bare loop run on a
//          thread of the application's own process (a preloaded library), in the same seconds;
//          the tree's idle CPU also against one program that holds one hidden view and the
//          bare loop on a thread, as the application holds its views and its loop.
//   grace  a watched application ("code") in front inside a window, on the real clock as the
//          quiet figures are (the windows are set around the time of the run): CPU with the popover
//          hidden against the waker plus one hidden view (and against one program holding the
//          view and the loop, that loop also sending the status-bar signals of a countdown
//          title), then with the popover shown against the floor's shown view rewritten once a
//          second.
//   night  growth of the tree's PSS over a simulated night (libfaketime, clocks and sleeps sped
//          up), the floor's growth over the same span beside it.
//   frame  the time from a click on the status-bar item (its Activate) to the first frame on the
//          screen that shows the popover drawn as it then stays, for the first opening after
//          start-up and for later ones (each hidden again by a second click), against the time
//          the floor takes from a signal to show its hidden, loaded view; and the same from the
//          menu's "Reports" to the reports window drawn with its data, first and later openings
//          (closed in between as its close button does), against the floor opening a window with
//          a new view and closing it again. Frames are read from the X server as fast as it gives
//          them.
//   openings  the reports window opened and closed ten times: the tree's PSS after each close,
//          against the floor opening and closing a window with a new view as often.
//
// --reduced-motion turns GTK's animations off for every program of the run (WebKitGTK's pages then
// match prefers-reduced-motion), to tell what the pages' transitions cost.
//
// Memory is the sum of "Pss:" in /proc/<pid>/smaps_rollup over the process and all its
// descendants; CPU is the time on CPU of every thread of the tree from
// /proc/<pid>/task/<tid>/schedstat (nanoseconds: the 10 ms ticks of utime+stime cannot see
// a process that wakes every 50 ms).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <xcb/xcb.h>

#include "bus_rig.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/config/config.h"
#include "lumenwick/linux/libsecret_store.h"
#include "support/private_display.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumenwick::testing::FakeWatcher;
using lumenwick::testing::PrivateBus;
using lumenwick::testing::PrivateDisplay;

constexpr const char* kServer = "https://lumenwick-bench.invalid";
// The driver's thread in the application, and the bare loop preloaded beside it, by the names
// the CPU figures give threads ("process/thread").
constexpr const char* kDriverThread = "lumenwick/lw-driver";
constexpr const char* kFloorThread = "lumenwick/floor-wake";
// The reports window's title, by which the benchmark closes it.
constexpr const char* kReportsTitle = "Lumenwick Reports";
constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// Failures unwind to main, so that everything started is stopped on the way.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

void say(const std::string& what) {
  std::fprintf(stderr, "  %s\n", what.c_str());
  std::fflush(stderr);
}

void sleep_for(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the environment of the programs started ------------------------------------------------

class Env {
 public:
  static Env current() {
    Env env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env.vars_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
  }
  Env& set(const std::string& key, const std::string& value) {
    vars_[key] = value;
    return *this;
  }
  Env& unset(const std::string& key) {
    vars_.erase(key);
    return *this;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
    return out;
  }

 private:
  std::map<std::string, std::string> vars_;
};

// ---- the process tree ---------------------------------------------------------------------------

// Every process whose parent chain reaches `root`, `root` first.
std::vector<pid_t> tree_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::string comm_of(const fs::path& dir) {
  std::string name = read_text(dir / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The start time of a process (field 22 of its stat line), empty once it is gone.
std::string started_at(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return field;
}

// The proportional set size of the tree, in MiB (and by process, and the private part, when
// asked: pages no other process maps, which other programs on the machine cannot move).
double pss_mib(pid_t root, int* processes = nullptr, std::string* by_process = nullptr,
               double* private_mib = nullptr) {
  double kib = 0, private_kib = 0;
  if (by_process != nullptr) by_process->clear();
  const auto tree = tree_of(root);
  for (const pid_t pid : tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        const double one = std::stod(line.substr(4));
        kib += one;
        if (by_process != nullptr) {
          char part[96];
          std::snprintf(part, sizeof part, "%s%s %.1f", by_process->empty() ? "" : ", ",
                        comm_of("/proc/" + std::to_string(pid)).c_str(), one / 1024.0);
          *by_process += part;
        }
        found = true;
      } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
        private_kib += std::stod(line.substr(line.find(':') + 1));
      }
    }
    if (!found && fs::exists("/proc/" + std::to_string(pid)))
      die("cannot read the memory of process " + std::to_string(pid));
  }
  if (processes != nullptr) *processes = static_cast<int>(tree.size());
  if (private_mib != nullptr) *private_mib = private_kib / 1024.0;
  return kib / 1024.0;
}

// One thread of the tree: its "process/thread" name and its time on CPU so far, in nanoseconds.
struct ThreadTime {
  std::string name;
  double on_cpu = 0;
};

// Every thread of the tree by thread id.
std::map<pid_t, ThreadTime> cpu_by_thread(pid_t root) {
  std::map<pid_t, ThreadTime> out;
  for (const pid_t pid : tree_of(root)) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    const std::string process = comm_of(dir);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      double on_cpu = 0;
      const std::string tid_text = task.path().filename().string();
      // The main thread by that name: the others often carry the process's name too.
      const bool main_thread = tid_text == std::to_string(pid);
      if (in >> on_cpu) {
        out[static_cast<pid_t>(std::stol(tid_text))] = ThreadTime{
            process + "/" + (main_thread ? std::string("main") : comm_of(task.path())), on_cpu};
      }
    }
  }
  return out;
}

// CPU of the tree over `seconds`, in milliseconds of CPU per second; the busiest threads (by
// name) in `busiest`. Each thread counts what it used between the two readings: one that began
// in between counts all of its time, and one that ended in between is not seen (its time is
// gone with it, so a tree whose threads come and go reads a little low, never below zero).
double cpu_ms_per_s(pid_t root, double seconds, std::string* busiest = nullptr,
                    std::map<std::string, double>* by_thread = nullptr) {
  const auto before = cpu_by_thread(root);
  const auto start = Clock::now();
  sleep_for(seconds);
  const auto after = cpu_by_thread(root);
  const double elapsed = ms_since(start) / 1000.0;
  std::map<std::string, double> by_name;
  double sum = 0;
  for (const auto& [tid, now] : after) {
    const auto was = before.find(tid);
    const double used = std::max(0.0, now.on_cpu - (was == before.end() ? 0 : was->second.on_cpu));
    by_name[now.name] += used;
    sum += used;
  }
  if (by_thread != nullptr) {
    by_thread->clear();
    for (const auto& [name, ns] : by_name) (*by_thread)[name] = ns / 1e6 / elapsed;
  }
  if (busiest != nullptr) {
    std::vector<std::pair<double, std::string>> used;
    for (const auto& [name, ns] : by_name) used.emplace_back(ns / 1e6 / elapsed, name);
    std::sort(used.rbegin(), used.rend());
    busiest->clear();
    for (std::size_t i = 0; i < used.size() && i < 6; ++i) {
      char part[160];
      std::snprintf(part, sizeof part, "%s%s %.2f", i ? ", " : "", used[i].second.c_str(),
                    used[i].first);
      *busiest += part;
    }
  }
  return sum / 1e6 / elapsed;
}

// ---- started programs --------------------------------------------------------------------------

// A program started with an environment of its own, its output to `log` (standard output
// through a pipe when `lines`), stopped with all its descendants by process id.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const Env& env, const fs::path& log,
          bool lines = false) {
    int fds[2] = {-1, -1};
    if (lines && ::pipe2(fds, O_CLOEXEC) != 0) die("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (lines)
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = argv, entries = env.entries();
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : entries) e.push_back(s.data());
    e.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (lines) {
      ::close(fds[1]);
      out_ = fds[0];
    }
    if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { stop(); }

  pid_t pid() const { return pid_; }

  // Waits for the line `want` on standard output; false when the program ends or `limit` passes.
  bool wait_for_line(const std::string& want, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
      char c = 0;
      if (::read(out_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
      } else if (line == want) {
        return true;
      } else {
        line.clear();
      }
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    const auto tree = tree_of(pid_);
    std::vector<std::pair<pid_t, std::string>> left;
    for (std::size_t i = 1; i < tree.size(); ++i) left.emplace_back(tree[i], started_at(tree[i]));
    ::kill(pid_, SIGTERM);
    reap(5s);
    // The web processes end with their parent's socket; whatever is left is ended by its id,
    // once it is known to be the same process (its start time unchanged), not a reused id.
    for (const auto& [pid, at] : left)
      if (!at.empty() && started_at(pid) == at) ::kill(pid, SIGTERM);
    sleep_for(0.2);
    for (const auto& [pid, at] : left)
      if (!at.empty() && started_at(pid) == at) ::kill(pid, SIGKILL);
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    pid_ = -1;
  }

 private:
  void reap(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      sleep_for(0.05);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

// ---- the private desktop -----------------------------------------------------------------------

struct Desktop {
  fs::path scratch;
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<PrivateDisplay> display;
  std::unique_ptr<Program> window_manager;
  pid_t keyring = -1;
  std::unique_ptr<FakeWatcher> watcher;
  Env env = Env::current();
  int run_number = 0;
  bool reduced_motion =
      false;  // GTK's animations off, which WebKitGTK's pages see as reduced motion

  Desktop() {
    try {
      build();
    } catch (...) {
      teardown();
      throw;
    }
  }
  ~Desktop() { teardown(); }

  void build() {
    std::string pattern = "/tmp/lumenwick-resources-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a scratch folder");
    scratch = pattern;
    const fs::path home = scratch / "home", runtime = scratch / "run";
    fs::create_directories(home / ".cache");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // This process and every program it starts see only this desktop.
    set("HOME", home);
    set("XDG_RUNTIME_DIR", runtime);
    set("XDG_DATA_HOME", home / ".local/share");
    set("XDG_CONFIG_HOME", home / ".config");
    set("XDG_CACHE_HOME", home / ".cache");
    set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (scratch / "no-system-bus").string());
    set("NO_AT_BRIDGE", "1");
    unset("WAYLAND_DISPLAY");
    unset("LD_PRELOAD");

    bus = std::make_unique<PrivateBus>(scratch);
    if (bus->missing() || bus->address().empty()) die("the private dbus-daemon did not come up");
    set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    start_keyring();
    watcher = std::make_unique<FakeWatcher>(bus->address());
    if (!watcher->ready()) die("the fake watcher did not come up");

    display = std::make_unique<PrivateDisplay>();
    if (display->name().empty()) die("Xvfb did not start");
    set("DISPLAY", display->name());
    window_manager = std::make_unique<Program>(std::vector<std::string>{"openbox", "--sm-disable"},
                                               env, scratch / "openbox.log");
    sleep_for(1.0);
  }

  void teardown() {
    window_manager.reset();
    watcher.reset();
    if (keyring > 0) {
      ::kill(keyring, SIGTERM);
      int status = 0;
      ::waitpid(keyring, &status, 0);
    }
    bus.reset();
    display.reset();
    keyring = -1;
    if (scratch.empty() || std::getenv("LUMENWICK_BENCH_KEEP") != nullptr) return;
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  void set(const std::string& key, const std::string& value) {
    env.set(key, value);
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& key) {
    env.unset(key);
    ::unsetenv(key.c_str());
  }

  // gnome-keyring's secrets on the private bus, kept in the foreground so that its process id is
  // the one started here; --unlock makes the login keyring with the password it reads.
  void start_keyring() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) die("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const std::string log = (scratch / "keyring.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    const int rc = ::posix_spawnp(&keyring, a[0], &actions, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
      keyring = -1;
      ::close(in[1]);
      die("gnome-keyring-daemon is not installed");
    }
    const std::string password = "lumenwick-bench-only";
    (void)!::write(in[1], password.data(), password.size());
    ::close(in[1]);
    // Ready once it owns the Secret Service's name.
    GDBusConnection* bus_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_connection == nullptr) die("the private bus refused the benchmark");
    g_dbus_connection_set_exit_on_close(bus_connection, FALSE);
    const auto deadline = Clock::now() + 20s;
    bool owned = false;
    while (!owned && Clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) sleep_for(0.1);
    }
    if (!owned) die("gnome-keyring-daemon did not take the Secret Service's name");
  }

  // Fresh data, configuration and cache folders for one program's run.
  Env run_env(const std::optional<std::string>& faketime) {
    const fs::path root = scratch / ("run-" + std::to_string(++run_number));
    Env e = env;
    e.set("XDG_DATA_HOME", root / "data").set("XDG_CONFIG_HOME", root / "config");
    e.set("XDG_CACHE_HOME", root / "cache");
    for (const char* d : {"data", "config", "cache"}) fs::create_directories(root / d);
    if (reduced_motion) {
      fs::create_directories(root / "config/gtk-3.0");
      std::ofstream(root / "config/gtk-3.0/settings.ini")
          << "[Settings]\ngtk-enable-animations=false\n";
    }
    if (faketime) {
      e.set("LD_PRELOAD", kFaketime).set("FAKETIME", *faketime).set("FAKETIME_DONT_RESET", "1");
    }
    return e;
  }

  fs::path log(const std::string& name) const { return scratch / (name + ".log"); }
};

// ---- the paired application
// ----------------------------------------------------------------------

// Writes what a paired computer holds into the run's data folder: "config.json" and
// "credentials.json", the tokens in the keyring, through the application's own stores.
void pair(const Env& run, const Desktop& desktop, const lumenwick::config::Config& config) {
  const auto entries = run.entries();
  std::string data_home;
  for (const auto& e : entries)
    if (e.rfind("XDG_DATA_HOME=", 0) == 0) data_home = e.substr(14);
  (void)desktop;
  const fs::path data = fs::path(data_home) / "com.lumenwick.desktop";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  std::ofstream(data / "config.json") << config.to_json_string();

  using namespace lumenwick::credentials;
  CredentialsStore store(std::make_shared<lumenwick::linux_impl::LibsecretStore>());
  StoredAllCreds creds;
  SessionCreds session;
  session.session_jwt = "bench-session-jwt";
  session.refresh_token = "bench-refresh-token";
  session.base_url = kServer;
  session.handle = "bench";
  creds.session = session;
  creds.device = StoredCredentials{
      .device_id = "bench-device", .device_token = "bench-device-token", .base_url = kServer};
  if (auto saved = store.save_all(credentials_path(data), creds); !saved) die(saved.error());
  if (!store.is_linked(credentials_path(data))) die("the stored credentials do not read as linked");
}

// The status-bar item the newest registration names.
std::string item_name(const FakeWatcher& watcher) {
  const auto all = watcher.registrations();
  if (all.empty()) die("no status-bar item registered");
  const auto& last = all.back();
  return last.service.rfind(':', 0) == 0 || last.service.rfind("org.", 0) == 0 ? last.service
                                                                               : last.sender;
}

// Clicks the item's menu entry labelled `label` over dbusmenu.
void click_menu(FakeWatcher& watcher, const std::string& item, const std::string& label) {
  std::string error;
  auto layout = watcher.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                             "(u(ia{sv}av))", &error);
  if (!layout) die("the menu did not answer: " + error);
  g_autoptr(GVariant) root = g_variant_get_child_value(layout.get(), 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    g_autoptr(GVariant) properties = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) {
      auto answer = watcher.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                 nullptr, &error);
      if (!answer) die("the menu refused the click: " + error);
      return;
    }
  }
  die("no menu entry \"" + label + "\"");
}

// A left click on the item, as a panel gives it.
void click_item(FakeWatcher& watcher, const std::string& item) {
  std::string error;
  auto answer = watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 1200, 0), "()", &error);
  if (!answer) die("the item refused the click: " + error);
}

std::string last_label(const FakeWatcher& watcher) {
  const auto labels = watcher.labels();
  return labels.empty() ? std::string("(none)") : labels.back();
}

// The application started on `run`, up to its status-bar item's registration.
struct Started {
  std::unique_ptr<Program> program;
  double ms = 0;
};
Started start_app(Desktop& desktop, const Env& run, const std::string& name) {
  const auto before = desktop.watcher->registrations().size();
  const auto start = Clock::now();
  auto program =
      std::make_unique<Program>(std::vector<std::string>{LUMENWICK_APP}, run, desktop.log(name));
  if (!desktop.watcher->wait_for_registrations(before + 1, 60s))
    die("the application registered no status-bar item within 60 s (see " +
        desktop.log(name).string() + ")");
  return {std::move(program), ms_since(start)};
}

Started start_floor(Desktop& desktop, const Env& run, std::vector<std::string> argv,
                    const std::string& name) {
  const auto start = Clock::now();
  auto program = std::make_unique<Program>(argv, run, desktop.log(name), true);
  if (!program->wait_for_line("ready", 60s))
    die(argv[0] + " was not ready within 60 s (see " + desktop.log(name).string() + ")");
  return {std::move(program), ms_since(start)};
}

// ---- clocks and windows
// ---------------------------------------------------------------------------

// A libfaketime setting whose clocks read `hour`:`minute` local time today (tomorrow when that
// would need the clock set back more than a day), running `speed` times as fast.
std::string faketime_at(int hour, int minute, int speed) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t then = std::mktime(&local);
  const long offset = static_cast<long>(then - now);
  return (offset >= 0 ? "+" : "") + std::to_string(offset) + " x" + std::to_string(speed);
}

// A window of the local day from `from` to `to` minutes after now (either may be negative), to the
// minute; a window may end on the day after it starts.
lumenwick::config::DailyWindow window_around_now(int from, int to) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  const auto at = [minute](int offset) {
    const int m = ((minute + offset) % 1440 + 1440) % 1440;
    return lumenwick::config::TimeOfDay{static_cast<std::uint32_t>(m / 60),
                                        static_cast<std::uint32_t>(m % 60)};
  };
  return {at(from), at(to)};
}

// ---- frames on the screen
// -------------------------------------------------------------------------

// The root window of the private display, read whole, picture after picture.
class Screen {
 public:
  explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) die("no X connection");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
  }
  ~Screen() { xcb_disconnect(connection_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  struct Look {
    std::size_t hash = 0;
    bool empty = true;  // one colour only: the bare desktop
  };
  Look look() const {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, width_, height_, ~0u),
        nullptr);
    if (image == nullptr) die("the X server gave no picture");
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    const std::size_t n = static_cast<std::size_t>(xcb_get_image_data_length(image)) / 4;
    Look out;
    std::size_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t p = pixels[i] & 0xFFFFFFu;
      if (p != (pixels[0] & 0xFFFFFFu)) out.empty = false;
      hash = (hash ^ p) * 1099511628211ull;
    }
    out.hash = hash;
    std::free(image);
    return out;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
};

// Closes the client window titled `title` as its close button does: the window is sent
// WM_DELETE_WINDOW. False when no such window is on the display.
bool close_window_titled(const std::string& display, const std::string& title) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (c == nullptr || xcb_connection_has_error(c)) die("no X connection");
  const auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  };
  const xcb_atom_t clients = atom("_NET_CLIENT_LIST"), name = atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = atom("UTF8_STRING"), protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto property = [c](xcb_window_t w, xcb_atom_t p, xcb_atom_t type) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, p, type, 0, 4096), nullptr);
    std::string bytes;
    if (reply != nullptr) {
      bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      std::free(reply);
    }
    return bytes;
  };
  const std::string list = property(root, clients, XCB_ATOM_WINDOW);
  bool found = false;
  for (std::size_t at = 0; !found && at + 4 <= list.size(); at += 4) {
    xcb_window_t w = 0;
    std::memcpy(&w, list.data() + at, 4);
    if (property(w, name, utf8) != title) continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    found = true;
  }
  // The answer to a later request means the messages have gone out: the X server drops what it
  // has not yet read from a client that hangs up.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return found;
}

// Runs `trigger`, then reads frames until the screen has shown the same picture (not the bare
// desktop) for `hold` seconds; answers the milliseconds from the trigger to the first frame of
// that picture, or nothing when the screen never held still within `limit` seconds (a sample
// that is then left out).
std::optional<double> ms_to_final_frame(const Screen& screen, const std::function<void()>& trigger,
                                        double hold = 2.0, double limit = 60) {
  const auto start = Clock::now();
  trigger();
  bool showing = false;
  std::size_t current = 0;
  double since = 0;
  while (ms_since(start) < limit * 1000) {
    const Screen::Look look = screen.look();
    const double at = ms_since(start);
    if (look.empty) {
      showing = false;
      continue;
    }
    if (!showing || current != look.hash) {
      showing = true;
      current = look.hash;
      since = at;
    } else if (at - since >= hold * 1000) {
      return since;
    }
  }
  say("the screen did not hold still within " + std::to_string(static_cast<int>(limit)) +
      " s: the sample is left out");
  return std::nullopt;
}

// Waits until the screen shows the bare desktop again (`what` names the step, for a failure).
void wait_for_bare_desktop(const Screen& screen, const std::string& what, double limit = 60) {
  const auto start = Clock::now();
  while (!screen.look().empty) {
    if (ms_since(start) > limit * 1000) die("a window stayed on the screen " + what);
    sleep_for(0.05);
  }
}

// Closes the reports window as its close button does and waits for the bare desktop. A close
// that the window did not act on (one that reached it while it was still being set up) is
// given again, as a user clicks again.
void close_reports(const Desktop& desktop, const Screen& screen) {
  const auto start = Clock::now();
  while (ms_since(start) < 60'000) {
    if (!close_window_titled(desktop.display->name(), kReportsTitle)) {
      if (screen.look().empty) return;
    }
    const auto asked = Clock::now();
    while (ms_since(asked) < 3000) {
      if (screen.look().empty) return;
      sleep_for(0.05);
    }
  }
  die("the reports window stayed on the screen after its close");
}

// ---- figures
// ---------------------------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::string figure, unit;
  std::vector<double> app, floor;
  double target = 0;
  bool growth = false;  // an absolute target on the application's figure, not a ratio
};

void print_table(const std::vector<Row>& rows) {
  std::printf("\n%-58s %6s %10s %10s %7s %8s %s\n", "figure", "unit", "app", "floor", "ratio",
              "target", "rounds");
  for (const auto& r : rows) {
    if (r.app.empty()) continue;
    const double a = median(r.app), f = median(r.floor);
    if (r.growth) {
      std::printf("%-58s %6s %10.2f %10.2f %7s %8s %zu  %s\n", r.figure.c_str(), r.unit.c_str(), a,
                  f, "-", ("<=" + std::to_string(static_cast<int>(r.target))).c_str(), r.app.size(),
                  a <= r.target ? "met" : "MISSED");
    } else {
      const double ratio = f > 0 ? a / f : 0;
      char target[16];
      std::snprintf(target, sizeof target, "<=%.2f", r.target);
      std::printf("%-58s %6s %10.2f %10.2f %7.2f %8s %zu  %s\n", r.figure.c_str(), r.unit.c_str(),
                  a, f, ratio, target, r.app.size(), ratio <= r.target ? "met" : "MISSED");
    }
  }
}

std::string loadavg() {
  std::string text = read_text("/proc/loadavg");
  std::istringstream in(text);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

struct Options {
  int rounds = 5;
  double settle = 10;
  double window = 20;
  double night_hours = 8;
  int night_speed = 60;
  std::set<std::string> figures = {"quiet", "grace", "night", "frame", "openings"};
  int openings = 4;  // of the popover per round, for the frame figures
  bool reduced_motion = false;
};

lumenwick::config::Config bench_config() {
  auto config = lumenwick::config::Config::defaults();
  config.server_url = kServer;
  return config;
}

// One round of the quiet figures: the application, then (or first, on odd rounds) the floors.
void quiet_round(Desktop& desktop, const Options& o, int round, std::vector<Row>& rows) {
  // Outside the window, on the real clock: a window that begins in six hours.
  const std::optional<std::string> clock = std::nullopt;
  auto config = bench_config();
  config.default_window = window_around_now(6 * 60, 9 * 60);
  auto app = [&] {
    Env run = desktop.run_env(clock);
    pair(run, desktop, config);
    auto started = start_app(desktop, run, "app-quiet-" + std::to_string(round));
    sleep_for(o.settle);
    int processes = 0;
    std::string hidden_parts, reports_parts;
    double hidden_private = 0, reports_private = 0;
    const double hidden =
        pss_mib(started.program->pid(), &processes, &hidden_parts, &hidden_private);
    std::string busiest;
    std::map<std::string, double> by_thread;
    const double idle = cpu_ms_per_s(started.program->pid(), o.window, &busiest, &by_thread);
    click_menu(*desktop.watcher, item_name(*desktop.watcher), "Reports");
    sleep_for(o.settle);
    int with_reports = 0;
    const double reports =
        pss_mib(started.program->pid(), &with_reports, &reports_parts, &reports_private);
    say("app: start-up " + std::to_string(started.ms) + " ms, hidden " + std::to_string(hidden) +
        " MiB (" + std::to_string(processes) + " processes), idle " + std::to_string(idle) +
        " ms/s, reports " + std::to_string(reports) + " MiB (" + std::to_string(with_reports) +
        " processes), title \"" + last_label(*desktop.watcher) + "\"");
    say("  idle CPU by thread (ms/s): " + busiest);
    say("  PSS by process (MiB), hidden: " + hidden_parts + "; reports open: " + reports_parts);
    if (round == 0) return;
    rows[0].app.push_back(hidden);
    rows[1].app.push_back(reports);
    rows[2].app.push_back(idle);
    rows[9].app.push_back(idle);
    rows[3].app.push_back(started.ms);
    rows[7].app.push_back(hidden_private);
    rows[8].app.push_back(reports_private);
    rows[11].app.push_back(idle);
    rows[13].app.push_back(by_thread[kDriverThread]);
  };
  // The driver thread beside the bare loop run on a thread of the application's own process.
  auto app_with_floor_thread = [&] {
    Env run = desktop.run_env(clock);
    pair(run, desktop, config);
    std::string preloads = LUMENWICK_FLOOR_THREAD;
    for (const auto& entry : run.entries())
      if (entry.rfind("LD_PRELOAD=", 0) == 0) preloads += " " + entry.substr(11);
    run.set("LD_PRELOAD", preloads).set("LUMENWICK_BENCH_FLOOR_THREAD", LUMENWICK_APP);
    auto started = start_app(desktop, run, "app-floor-thread-" + std::to_string(round));
    sleep_for(o.settle);
    std::map<std::string, double> by_thread;
    (void)cpu_ms_per_s(started.program->pid(), o.window, nullptr, &by_thread);
    const double driver = by_thread[kDriverThread], bare = by_thread[kFloorThread];
    if (bare <= 0) die("the bare loop did not run in the application (see its log)");
    say("app with the bare loop in its process: driver thread " + std::to_string(driver) +
        " ms/s, bare loop " + std::to_string(bare) + " ms/s");
    if (round == 0) return;
    rows[14].app.push_back(driver);
    rows[14].floor.push_back(bare);
  };
  auto floors = [&] {
    double hidden = 0, two = 0, idle = 0, paint = 0, hidden_private = 0, two_private = 0;
    double view_idle = 0, view_wake_idle = 0;
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW}, "floor-hidden");
      sleep_for(o.settle);
      std::string parts;
      hidden = pss_mib(f.program->pid(), nullptr, &parts, &hidden_private);
      say("  floor PSS by process (MiB), one view: " + parts);
      std::string busiest;
      view_idle = cpu_ms_per_s(f.program->pid(), o.window, &busiest);
      say("  floor idle CPU by thread, one hidden view (ms/s): " + busiest);
    }
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW, "--views", "2"},
                           "floor-two");
      sleep_for(o.settle);
      std::string parts;
      two = pss_mib(f.program->pid(), nullptr, &parts, &two_private);
      say("  floor PSS by process (MiB), two views: " + parts);
    }
    {
      Program wake({LUMENWICK_FLOOR_WAKE}, desktop.run_env(clock), desktop.log("floor-wake"));
      sleep_for(1.0);
      idle = cpu_ms_per_s(wake.pid(), o.window);
    }
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW, "--wake"},
                           "floor-hidden-wake");
      sleep_for(o.settle);
      view_wake_idle = cpu_ms_per_s(f.program->pid(), o.window);
    }
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW, "--show-first"},
                           "floor-paint");
      paint = f.ms;
    }
    say("floor: first paint " + std::to_string(paint) + " ms, hidden " + std::to_string(hidden) +
        " MiB, two views " + std::to_string(two) + " MiB, waker " + std::to_string(idle) +
        " ms/s, hidden view idle " + std::to_string(view_idle) +
        " ms/s, hidden view with the waker on its thread " + std::to_string(view_wake_idle) +
        " ms/s");
    if (round == 0) return;
    rows[9].floor.push_back(idle + view_idle);
    rows[11].floor.push_back(view_wake_idle);
    rows[13].floor.push_back(idle);
    rows[0].floor.push_back(hidden);
    rows[1].floor.push_back(two);
    rows[2].floor.push_back(idle);
    rows[3].floor.push_back(paint);
    rows[7].floor.push_back(hidden_private);
    rows[8].floor.push_back(two_private);
  };
  if (round % 2 == 0) {
    app();
    floors();
    app_with_floor_thread();
  } else {
    app_with_floor_thread();
    floors();
    app();
  }
}

// One round of the grace figure: inside a window that began an hour ago, on the real clock (a
// libfaketime clock would cost the application a signal mask and its unmasking at every clock
// reading, and the floors next to nothing), a watched application in front, the popover shown.
void grace_round(Desktop& desktop, const Options& o, int round, Row& row, Row& hidden_row,
                 Row& hidden_one_row, Row& hidden_titled_row) {
  const std::optional<std::string> clock = std::nullopt;
  auto app = [&] {
    Program code({LUMENWICK_WATCHED_WINDOW, "code", "Code"}, desktop.env,
                 desktop.log("watched-window"));
    sleep_for(1.0);
    Env run = desktop.run_env(clock);
    auto config = bench_config();
    config.default_window = window_around_now(-60, 180);
    config.grace_seconds = 3600;  // the whole measurement stays inside the countdown
    pair(run, desktop, config);
    auto started = start_app(desktop, run, "app-grace-" + std::to_string(round));
    sleep_for(o.settle);
    // First with the popover hidden, as the countdown runs for most users.
    std::string hidden_busiest;
    const double hidden_cpu = cpu_ms_per_s(started.program->pid(), o.window, &hidden_busiest);
    say("  grace CPU by thread, popover hidden (ms/s): " + hidden_busiest);
    say("app: grace with the popover hidden " + std::to_string(hidden_cpu) + " ms/s, title \"" +
        last_label(*desktop.watcher) + "\"");
    if (round > 0) hidden_row.app.push_back(hidden_cpu);
    if (round > 0) hidden_one_row.app.push_back(hidden_cpu);
    if (round > 0) hidden_titled_row.app.push_back(hidden_cpu);
    const std::string before = last_label(*desktop.watcher);
    click_item(*desktop.watcher, item_name(*desktop.watcher));
    sleep_for(3.0);
    std::string busiest;
    const double cpu = cpu_ms_per_s(started.program->pid(), o.window, &busiest);
    say("  grace CPU by thread (ms/s): " + busiest);
    say("app: grace with the popover shown " + std::to_string(cpu) + " ms/s, title \"" + before +
        "\" then \"" + last_label(*desktop.watcher) + "\"");
    if (round > 0) row.app.push_back(cpu);
  };
  auto floor = [&] {
    auto f = start_floor(desktop, desktop.run_env(clock),
                         {LUMENWICK_FLOOR_VIEW, "--show-first", "--tick"}, "floor-tick");
    sleep_for(o.settle + 3.0);
    std::string busiest;
    const double cpu = cpu_ms_per_s(f.program->pid(), o.window, &busiest);
    say("  floor CPU by thread (ms/s): " + busiest);
    say("floor: view rewritten at 1 Hz " + std::to_string(cpu) + " ms/s");
    if (round > 0) row.floor.push_back(cpu);
  };
  // The floor of the hidden countdown: the waker and one hidden view, one after the other.
  auto hidden_floor = [&] {
    double view = 0, wake = 0, one = 0, titled = 0;
    {
      auto f =
          start_floor(desktop, desktop.run_env(clock),
                      {LUMENWICK_FLOOR_VIEW, "--wake", "--countdown-title"}, "floor-hidden-title");
      sleep_for(o.settle);
      std::string busiest;
      titled = cpu_ms_per_s(f.program->pid(), o.window, &busiest);
      say("  floor with the countdown title CPU by thread (ms/s): " + busiest);
    }
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW, "--wake"},
                           "floor-hidden-wake");
      sleep_for(o.settle);
      one = cpu_ms_per_s(f.program->pid(), o.window);
    }
    {
      auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW}, "floor-hidden");
      sleep_for(o.settle);
      view = cpu_ms_per_s(f.program->pid(), o.window);
    }
    {
      Program waker({LUMENWICK_FLOOR_WAKE}, desktop.run_env(clock), desktop.log("floor-wake"));
      sleep_for(1.0);
      wake = cpu_ms_per_s(waker.pid(), o.window);
    }
    say("floor: hidden view " + std::to_string(view) + " ms/s, waker " + std::to_string(wake) +
        " ms/s, hidden view with the waker on its thread " + std::to_string(one) +
        " ms/s, the same with the countdown title " + std::to_string(titled) + " ms/s");
    if (round > 0) hidden_row.floor.push_back(view + wake);
    if (round > 0) hidden_one_row.floor.push_back(one);
    if (round > 0) hidden_titled_row.floor.push_back(titled);
  };
  if (round % 2 == 0) {
    app();
    floor();
    hidden_floor();
  } else {
    hidden_floor();
    floor();
    app();
  }
}

// The night: from 21:30 on a clock sped up `night_speed` times, a watched application in front
// from the start (a grace, then a fall); the tree's memory once settled at 22:00 and then every
// simulated hour for `night_hours`. The growth is the last reading less the first.
void night_round(Desktop& desktop, const Options& o, int round, Row& pss_row, Row& private_row) {
  const std::string clock = faketime_at(21, 30, o.night_speed);
  const double settle = std::max(o.settle, 1800.0 / o.night_speed);
  const double hour = 3600.0 / o.night_speed;
  auto follow = [&](pid_t pid, const std::string& who, Row& row_pss, Row& row_private,
                    bool is_app) {
    sleep_for(settle);
    std::string series;
    double first_pss = 0, first_private = 0, pss = 0, priv = 0;
    for (int h = 0;; ++h) {
      pss = pss_mib(pid, nullptr, nullptr, &priv);
      if (h == 0) {
        first_pss = pss;
        first_private = priv;
      }
      char part[64];
      std::snprintf(part, sizeof part, "%s%.1f/%.1f", h ? " " : "", pss, priv);
      series += part;
      if (h >= o.night_hours) break;
      sleep_for(std::min(hour, (o.night_hours - h) * hour));
    }
    say(who + ": night, PSS/private MiB every simulated hour: " + series +
        (is_app ? ", title \"" + last_label(*desktop.watcher) + "\"" : ""));
    (is_app ? row_pss.app : row_pss.floor).push_back(pss - first_pss);
    (is_app ? row_private.app : row_private.floor).push_back(priv - first_private);
  };
  auto app = [&] {
    Program code({LUMENWICK_WATCHED_WINDOW, "code", "Code"}, desktop.env,
                 desktop.log("watched-window"));
    sleep_for(1.0);
    Env run = desktop.run_env(clock);
    pair(run, desktop, bench_config());
    auto started = start_app(desktop, run, "app-night-" + std::to_string(round));
    follow(started.program->pid(), "app", pss_row, private_row, true);
  };
  auto floor = [&] {
    auto f = start_floor(desktop, desktop.run_env(clock), {LUMENWICK_FLOOR_VIEW}, "floor-night");
    follow(f.program->pid(), "floor", pss_row, private_row, false);
  };
  if (round % 2 == 0) {
    app();
    floor();
  } else {
    floor();
    app();
  }
}

// One round of the frame figures: the popover opened `openings` times and the reports window as
// often (closed in between as its close button does), then (or first, on odd rounds) the floor's
// hidden view shown as often and a window with a new view opened and closed as often. Both are
// given `settle` seconds after start-up to load their pages.
void frame_round(Desktop& desktop, const Options& o, int round, Row& first, Row& later,
                 Row& reports_first, Row& reports_later) {
  const Screen screen(desktop.display->name());
  auto config = bench_config();
  config.default_window = window_around_now(6 * 60, 9 * 60);
  auto app = [&] {
    Env run = desktop.run_env(std::nullopt);
    pair(run, desktop, config);
    auto started = start_app(desktop, run, "app-frame-" + std::to_string(round));
    sleep_for(o.settle);
    wait_for_bare_desktop(screen, "after the application's start");
    const std::string item = item_name(*desktop.watcher);
    std::string said = "app:";
    for (int opening = 0; opening < o.openings; ++opening) {
      const auto ms = ms_to_final_frame(screen, [&] { click_item(*desktop.watcher, item); });
      said += " " + (ms ? std::to_string(static_cast<int>(*ms)) : std::string("-"));
      if (round > 0 && ms) (opening == 0 ? first : later).app.push_back(*ms);
      click_item(*desktop.watcher, item);
      wait_for_bare_desktop(screen, "after a second click on the item");
    }
    said += " ms to the popover drawn;";
    for (int opening = 0; opening < o.openings; ++opening) {
      if (opening > 0) {
        close_reports(desktop, screen);
      }
      const auto ms =
          ms_to_final_frame(screen, [&] { click_menu(*desktop.watcher, item, "Reports"); });
      said += " " + (ms ? std::to_string(static_cast<int>(*ms)) : std::string("-"));
      if (round > 0 && ms) (opening == 0 ? reports_first : reports_later).app.push_back(*ms);
    }
    say(said + " ms to the reports window drawn");
  };
  auto floor = [&] {
    auto f = start_floor(desktop, desktop.run_env(std::nullopt),
                         {LUMENWICK_FLOOR_VIEW, "--on-signals"}, "floor-frame");
    sleep_for(o.settle);
    wait_for_bare_desktop(screen, "after the floor's start");
    const pid_t pid = f.program->pid();
    std::string said = "floor:";
    for (int opening = 0; opening < o.openings; ++opening) {
      const auto ms = ms_to_final_frame(screen, [&] { ::kill(pid, SIGUSR1); });
      said += " " + (ms ? std::to_string(static_cast<int>(*ms)) : std::string("-"));
      if (round > 0 && ms) (opening == 0 ? first : later).floor.push_back(*ms);
      ::kill(pid, SIGUSR1);
      wait_for_bare_desktop(screen, "after the floor hid its view");
    }
    said += " ms to the hidden view drawn;";
    for (int opening = 0; opening < o.openings; ++opening) {
      if (opening > 0) {
        ::kill(pid, SIGUSR2);
        wait_for_bare_desktop(screen, "after the floor closed its new view");
      }
      const auto ms = ms_to_final_frame(screen, [&] { ::kill(pid, SIGUSR2); });
      said += " " + (ms ? std::to_string(static_cast<int>(*ms)) : std::string("-"));
      if (round > 0 && ms) (opening == 0 ? reports_first : reports_later).floor.push_back(*ms);
    }
    say(said + " ms to a new view drawn");
  };
  if (round % 2 == 0) {
    app();
    floor();
  } else {
    floor();
    app();
  }
}

// Ten openings of the reports window, each drawn and then closed as its close button does, the
// tree's PSS read once each close has settled; the floor opens and closes a window with a new view
// as often. The growth is the last reading less the first.
void openings_round(Desktop& desktop, const Options& o, int round, Row& row, Row& private_row) {
  constexpr int kOpenings = 10;
  const Screen screen(desktop.display->name());
  auto config = bench_config();
  config.default_window = window_around_now(6 * 60, 9 * 60);
  // Opens, waits for the window drawn, closes it (`close` waits until it is gone): then reads the
  // tree's memory.
  auto follow = [&](pid_t pid, const std::string& who, const std::function<void()>& open,
                    const std::function<void()>& close) {
    int processes = 0;
    char part[96];
    const double before = pss_mib(pid, &processes);
    std::snprintf(part, sizeof part,
                  "%s: PSS MiB before %.1f (%d processes), after each close (PSS/private):",
                  who.c_str(), before, processes);
    std::string said = part;
    std::vector<double> after, after_private;
    for (int i = 0; i < kOpenings; ++i) {
      if (!ms_to_final_frame(screen, open, 1.0)) die(who + ": the new window was never drawn");
      close();
      sleep_for(std::min(o.settle, 5.0));
      double priv = 0;
      after.push_back(pss_mib(pid, &processes, nullptr, &priv));
      after_private.push_back(priv);
      std::snprintf(part, sizeof part, " %.1f/%.1f (%d)", after.back(), priv, processes);
      said += part;
    }
    say(said);
    (who == "app" ? row.app : row.floor).push_back(after.back() - after.front());
    (who == "app" ? private_row.app : private_row.floor)
        .push_back(after_private.back() - after_private.front());
  };
  auto app = [&] {
    Env run = desktop.run_env(std::nullopt);
    pair(run, desktop, config);
    auto started = start_app(desktop, run, "app-openings-" + std::to_string(round));
    sleep_for(o.settle);
    wait_for_bare_desktop(screen, "after the application's start");
    const std::string item = item_name(*desktop.watcher);
    follow(
        started.program->pid(), "app", [&] { click_menu(*desktop.watcher, item, "Reports"); },
        [&] { close_reports(desktop, screen); });
  };
  auto floor = [&] {
    auto f = start_floor(desktop, desktop.run_env(std::nullopt),
                         {LUMENWICK_FLOOR_VIEW, "--on-signals"}, "floor-openings");
    sleep_for(o.settle);
    wait_for_bare_desktop(screen, "after the floor's start");
    const pid_t pid = f.program->pid();
    follow(
        pid, "floor", [&] { ::kill(pid, SIGUSR2); }, [&] { ::kill(pid, SIGUSR2); });
  };
  if (round % 2 == 0) {
    app();
    floor();
  } else {
    floor();
    app();
  }
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--rounds") {
      o.rounds = std::max(1, std::stoi(value()));
    } else if (a == "--settle") {
      o.settle = std::stod(value());
    } else if (a == "--window") {
      o.window = std::stod(value());
    } else if (a == "--night-hours") {
      o.night_hours = std::stod(value());
    } else if (a == "--night-speed") {
      o.night_speed = std::max(1, std::stoi(value()));
    } else if (a == "--openings") {
      o.openings = std::max(2, std::stoi(value()));
    } else if (a == "--reduced-motion") {
      o.reduced_motion = true;
    } else if (a == "--figures") {
      o.figures.clear();
      std::istringstream list(value());
      std::string f;
      while (std::getline(list, f, ',')) o.figures.insert(f);
    } else {
      die("usage: bench_resources [--rounds N] [--settle S] [--window S] [--night-hours H] "
          "[--night-speed X] [--figures quiet,grace,night,frame,openings] [--openings N] "
          "[--reduced-motion]");
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options o = parse(argc, argv);
  if (!fs::exists(kFaketime)) die(std::string("libfaketime is not installed (") + kFaketime + ")");
  const std::string load_before = loadavg();
  std::vector<Row> rows = {
      {"memory, popover loaded and hidden / one hidden view", "MiB", {}, {}, 1.10},
      {"memory, reports window open / two views", "MiB", {}, {}, 1.10},
      {"CPU idle outside a window / a process waking every 50 ms", "ms/s", {}, {}, 1.2},
      {"start-up to the item's registration / first paint", "ms", {}, {}, 1.2},
      {"CPU in a grace, popover shown / a view rewritten at 1 Hz", "ms/s", {}, {}, 1.5},
      {"memory growth (PSS) over a night (floor: one hidden view)", "MiB", {}, {}, 5, true},
      {"  the same, private pages only", "MiB", {}, {}, 5, true},
      // Pages that no other process maps: what the machine's other WebKit programs cannot move.
      {"memory, popover hidden, private pages only / one view", "MiB", {}, {}, 1.10},
      {"memory, reports open, private pages only / two views", "MiB", {}, {}, 1.10},
      {"CPU idle outside a window / the waker plus one hidden view", "ms/s", {}, {}, 1.2},
      {"CPU in a grace, popover hidden / the waker plus one hidden view", "ms/s", {}, {}, 1.2},
      // The floor as one program, as the application is: the bare loop on a thread of the view's.
      {"CPU idle outside a window / one hidden view, waker on its thread", "ms/s", {}, {}, 1.2},
      {"CPU in a grace, popover hidden / one hidden view, waker on its thread",
       "ms/s",
       {},
       {},
       1.2},
      {"driver thread at rest / the waker process", "ms/s", {}, {}, 1.2},
      {"driver thread at rest / the bare loop in the application's process", "ms/s", {}, {}, 1.2},
      // The least a program can do to show the countdown in the status bar: its label's signals.
      {"CPU in a grace, popover hidden / one hidden view, waker on its thread with the title",
       "ms/s",
       {},
       {},
       1.2},
      // From the click to the first frame of what the user then sees.
      {"popover drawn, first opening / the floor's hidden view shown", "ms", {}, {}, 1.5},
      {"popover drawn, later openings / the floor's hidden view shown", "ms", {}, {}, 1.5},
      {"reports window drawn, first opening / a new view opened", "ms", {}, {}, 1.5},
      {"reports window drawn, later openings / a new view opened", "ms", {}, {}, 1.5},
      // Ten openings and closes of the reports window: the last reading after a close less the
      // first (the floor opens and closes a window with a new view as often).
      {"memory growth (PSS) over ten reports openings and closes", "MiB", {}, {}, 5, true},
      {"  the same, private pages only", "MiB", {}, {}, 5, true},
  };
  {
    Desktop desktop;
    desktop.reduced_motion = o.reduced_motion;
    std::fprintf(stderr, "on CPUs %s, load average %s\n", cpus().c_str(), load_before.c_str());
    // Round 0 of the quiet and grace figures warms both sides up and is not counted.
    if (o.figures.contains("quiet")) {
      for (int round = 0; round <= o.rounds; ++round) {
        std::fprintf(stderr, "quiet, round %d%s\n", round, round == 0 ? " (warm-up)" : "");
        quiet_round(desktop, o, round, rows);
      }
    }
    if (o.figures.contains("grace")) {
      for (int round = 0; round <= o.rounds; ++round) {
        std::fprintf(stderr, "grace, round %d%s\n", round, round == 0 ? " (warm-up)" : "");
        grace_round(desktop, o, round, rows[4], rows[10], rows[12], rows[15]);
      }
    }
    if (o.figures.contains("frame")) {
      const std::size_t at = rows.size() - 6;
      for (int round = 0; round <= o.rounds; ++round) {
        std::fprintf(stderr, "frame, round %d%s\n", round, round == 0 ? " (warm-up)" : "");
        frame_round(desktop, o, round, rows[at], rows[at + 1], rows[at + 2], rows[at + 3]);
      }
    }
    if (o.figures.contains("openings")) {
      for (int round = 1; round <= o.rounds; ++round) {
        std::fprintf(stderr, "openings, round %d\n", round);
        openings_round(desktop, o, round, rows[rows.size() - 2], rows.back());
      }
    }
    if (o.figures.contains("night")) {
      std::fprintf(stderr, "night: %.1f simulated hours at x%d (%.0f s each)\n", o.night_hours,
                   o.night_speed, o.night_hours * 3600.0 / o.night_speed);
      night_round(desktop, o, 0, rows[5], rows[6]);
    }
  }
  print_table(rows);
  std::printf("\nmedians; CPUs %s; load average %s before, %s after\n", cpus().c_str(),
              load_before.c_str(), loadavg().c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_resources: %s\n", e.what());
  return 1;
}
