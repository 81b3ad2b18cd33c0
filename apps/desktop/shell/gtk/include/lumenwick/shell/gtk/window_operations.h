#pragma once
// The windows by label: what the command layer and the shell's own commands do to them.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::shell::gtk {

// Screen coordinates in physical pixels (origin: top-left corner of the screen).
struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};
struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalRect&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class Theme { light, dark };

// What a window is made from.
struct WindowSpec {
  std::string label;
  // Path of the page on our scheme ("index.html").
  std::string page;
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
};

// The popover: hidden, 320 x 480 (at least 320 x 200), not resizable, undecorated,
// transparent, always on top and out of the task bar.
WindowSpec popover_window_spec();
// The reports window: "Lumenwick Reports", 1100 x 720, at least 760 x 480.
WindowSpec reports_window_spec();

// What happens to a window that the handler below hears of.
enum class WindowEvent { close_requested, destroyed, focus_gained, focus_lost };
// Answers whether a requested close goes ahead (ignored for the other events).
using WindowEventHandler = std::function<bool(WindowEvent)>;

// Threads: main thread only (GTK). Every operation answers "window {label} not found" for a label
// that names no window.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  virtual bool exists(std::string_view label) const = 0;
  // Makes a window and its view and loads its page; fails when the label is taken.
  virtual std::expected<void, std::string> open(const WindowSpec& spec) = 0;

  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  // Asks the window to close, as its close button would: the window's event handler may refuse.
  virtual std::expected<void, std::string> close(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_visible(std::string_view label) const = 0;

  // The inner size in logical pixels, kept at or above the window's minimum size.
  virtual std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) = 0;
  virtual std::expected<void, std::string> set_position(std::string_view label,
                                                        PhysicalPoint position) = 0;
  virtual std::expected<PhysicalPoint, std::string> outer_position(
      std::string_view label) const = 0;
  virtual std::expected<PhysicalSize, std::string> outer_size(std::string_view label) const = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) const = 0;
  // The work area of the monitor that holds the point (logical pixels), or none.
  virtual std::optional<PhysicalRect> work_area_at(double logical_x, double logical_y) const = 0;
  // The work area of the monitor the window is on, or none.
  virtual std::optional<PhysicalRect> current_work_area(std::string_view label) const = 0;

  // None: follow the system.
  virtual std::expected<void, std::string> set_theme(std::string_view label,
                                                     std::optional<Theme> theme) = 0;
  virtual std::expected<void, std::string> on_event(std::string_view label,
                                                    WindowEventHandler handler) = 0;
};

}  // namespace lumenwick::shell::gtk
