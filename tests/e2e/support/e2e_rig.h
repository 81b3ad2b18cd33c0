#pragma once
// What the end-to-end suite needs beside the rigs it shares with the integration suites: the
// application started as a user starts it (a program of its own, with an environment the suite
// writes in full), a stand-in notification service, the wall clock and the sleep-including clock
// moved from outside the program, pictures of the screen, and input through xdotool. Every
// process is started here and stopped by its process id.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenwick::e2e {

using Environment = std::map<std::string, std::string>;

// A program started with exactly `env`, its output appended to `log`; stopped by its process id.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const Environment& env,
          const std::filesystem::path& log);
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it is still running (reaps it when it has ended).
  bool running();
  // The exit status once it ended (waits up to `limit`); none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after 10 s.
  void stop();
  // SIGKILL at once: the program gets no chance to write anything (a crash, a power cut).
  void kill_hard();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and answers its standard output; none when it fails to run or exits
// with a failure.
std::optional<std::string> run_program(const std::vector<std::string>& argv, const Environment& env,
                                       std::chrono::seconds limit = std::chrono::seconds(20));

// One notification as the service received it.
struct Notification {
  std::string app_name, summary, body;
};

// org.freedesktop.Notifications on the session bus, served on a thread of its own.
class FakeNotifications {
 public:
  explicit FakeNotifications(const std::string& session_address);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  bool ready() const { return ready_; }
  std::vector<Notification> received() const;
  // Waits until a notification with this summary came in; false after `timeout`.
  bool wait_for(const std::string& summary, std::chrono::seconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
};

// The clocks the application sees, moved from outside it: libfaketime's offset file for the wall
// clock, and the slept seconds the suite's preload adds to the sleep-including clock. The awake
// clock is never moved.
class MovedClocks {
 public:
  explicit MovedClocks(const std::filesystem::path& dir);

  const std::filesystem::path& offset_file() const { return offset_file_; }
  const std::filesystem::path& slept_file() const { return slept_file_; }

  // The application's wall clock reads `at` now, and runs on from there; the awake and the
  // sleep-including clocks do not move (the clock was set, or time passed while the program
  // was not looking). Steps forward of up to 120 s look to the driver like a pass that was late.
  void set_wall(std::chrono::system_clock::time_point at);
  // A sleep of `slept`: the wall clock and the sleep-including clock move forward together.
  void sleep_for(std::chrono::seconds slept);
  // What the application's wall clock reads now.
  std::chrono::system_clock::time_point wall_now() const;

  // How long the suite waits after a move until every process has read it (libfaketime reads
  // the offset file again once a whole second of its clock has passed since it last did).
  static constexpr std::chrono::milliseconds kSeen{2500};

 private:
  void write();
  std::filesystem::path offset_file_, slept_file_;
  std::int64_t offset_seconds_ = 0;
  std::int64_t slept_seconds_ = 0;
};

// What the whole root window of a display shows, as RGB rows.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // How many different colours the rectangle holds (clipped to the picture): 1 for a window
  // that shows nothing yet.
  std::size_t colours_in(int x, int y, int width, int height) const;
  // The rectangle's pixels, row by row (clipped to the picture).
  std::vector<std::uint8_t> pixels_in(int x, int y, int width, int height) const;
};
std::optional<Picture> grab_screen(const std::string& display);
// A PNG file read back (a compositor's own screenshot).
std::optional<Picture> load_png(const std::filesystem::path& png);
// False when it could not be written.
bool save_png(const Picture& picture, const std::filesystem::path& png);

// Asks the window manager of `display` to close `window` (an X window id in decimal), as a
// taskbar does (_NET_CLOSE_WINDOW): the program gets its window manager's close request. Returns
// once the server has handed the message on.
bool close_window(const std::string& display, const std::string& window);

// Polls `done` every 100 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace lumenwick::e2e
