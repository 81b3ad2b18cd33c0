#pragma once
// The small interfaces through which the command layer reaches the window shell: windows by
// label, launch at login, the status-bar icon, the main thread, the run time's workers and the
// process exit. The events to the pages, the data directory and the status-bar title go through
// platform::ShellPort, URLs through platform::Opener, notifications through notify::send.
// The Linux implementations come with the shell; recording fakes live beside the tests.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::commands {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kReportsWindow = "reports";

// Physical pixels unless said otherwise.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One display: where it lies, and its work area (without panels and docks).
struct Monitor {
  Rect frame;
  Rect work_area;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A window's theme; none means the window follows the system appearance.
enum class Theme { Light, Dark };

// The accessory policy has no task-bar entry; the regular one has, while the reports window
// exists.
enum class ActivationPolicy { Accessory, Regular };

// The reports window as open_reports creates it.
struct ReportsWindowLayout {
  std::string label;
  std::string page;
  std::string title;
  Size inner_size;  // logical pixels
  Size min_inner_size;
  std::optional<Theme> theme;
  friend bool operator==(const ReportsWindowLayout&, const ReportsWindowLayout&) = default;
};

// Windows by label. Threads: main thread only (GTK). Run-time command bodies hand their window
// work to the main thread through MainThread.
class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual bool exists(std::string_view label) const = 0;
  virtual std::expected<bool, std::string> is_visible(std::string_view label) const = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_theme(std::string_view label,
                                                     std::optional<Theme> theme) = 0;
  // The labels of the windows that show a web view.
  virtual std::vector<std::string> web_view_labels() const = 0;

  virtual std::expected<Point, std::string> outer_position(std::string_view label) const = 0;
  virtual std::expected<Size, std::string> outer_size(std::string_view label) const = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) const = 0;
  virtual std::expected<void, std::string> move(std::string_view label, Point to) = 0;
  // Every monitor, frames in logical coordinates.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() const = 0;
  // The monitor the window is on (none: it is on none).
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) const = 0;

  // Creates a window; the error is the shell's text (a label already taken, for one).
  virtual std::expected<void, std::string> create_window(const ReportsWindowLayout& layout) = 0;
  virtual std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) = 0;
};

// The per-user launch agent. Threads: main thread (the setup step and the inline commands).
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// One entry of the status-bar menu; an empty id is a separator.
struct MenuItem {
  std::string id;
  std::string text;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The status-bar icon as the setup step builds it.
struct TrayLook {
  std::string id;
  std::string tooltip;
  std::string title;
  bool with_image = true;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  friend bool operator==(const TrayLook&, const TrayLook&) = default;
};

// Builds the status-bar icon; its clicks and menu choices come back through the tray handlers.
// Threads: main thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::expected<void, std::string> build(const TrayLook& layout) = 0;
};

using Task = std::move_only_function<void()>;

// The shell's main thread. Threads: any thread posts; tasks run one at a time on the main
// thread, in the order posted.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(Task task) = 0;
};

// The async run time's workers. Threads: any thread spawns; a task runs start to end on one
// worker, several tasks at once on different workers.
class RunTime {
 public:
  virtual ~RunTime() = default;
  virtual void spawn(Task task) = 0;
};

// Ends the process. Threads: main thread.
class ProcessExit {
 public:
  virtual ~ProcessExit() = default;
  // Ends the process with `code` without running the destructors of static objects, so that
  // no thread still winding down meets a destroyed global. Does not return in production.
  virtual void exit(int code) = 0;
};

}  // namespace lumenwick::commands
