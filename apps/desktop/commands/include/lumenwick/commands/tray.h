#pragma once
// The status-bar icon's and the menu's handlers, the two windows' rules, the popover's place
// under the icon and the opening of the reports window.
//
// Threads: the handlers and anchor_popover run on the main thread; open_reports runs on a worker
// of the run time and hands its window work to the main thread.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumenwick/account/settings.h"
#include "lumenwick/commands/ports.h"

namespace lumenwick::commands {

struct CommandContext;

inline constexpr std::string_view kTrayOpen = "tray-open";
inline constexpr std::string_view kTrayReports = "tray-reports";
inline constexpr std::string_view kTrayQuit = "tray-quit";
inline constexpr std::string_view kReportsWindowError = "Failed to open reports window: {}";

// The last rectangle of the status-bar icon that its events reported. Threads: any thread.
class TrayPosition {
 public:
  void set(Rect icon);
  std::optional<Rect> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Rect> icon_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

// One event of the status-bar icon; all but the double click carry the icon's rectangle.
struct TrayEvent {
  struct Click {
    Point position;
    Rect icon;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
  };
  struct DoubleClick {};
  struct Enter {
    Rect icon;
  };
  struct Move {
    Rect icon;
  };
  struct Leave {
    Rect icon;
  };
  std::variant<Click, DoubleClick, Enter, Move, Leave> value;
};

enum class WindowEvent { CloseRequested, Destroyed, FocusGained, FocusLost, Other };

// The window theme of an appearance ("auto": none, the window follows the system).
std::optional<Theme> theme_of(settings::Appearance appearance);

// The place under the icon: x = ix + (iw / 2 - ww / 2), y = iy, each half an integer division
// rounded toward zero.
Point tray_bottom_center(Rect icon, std::int32_t window_width);

// What anchor_popover sees of the screen and the popover.
struct PopoverScene {
  std::optional<Rect> icon;  // the last icon rectangle; none before the first event
  Point position;            // the popover's outer position now
  Size size;                 // its outer size
  std::optional<double> scale;
  std::vector<Monitor> monitors;  // frames in logical coordinates
  std::optional<Monitor> current_monitor;
};

// Where the popover ends: under the icon when there is a rectangle and a current monitor, then
// clamped into the work area of the monitor that holds the middle of its top edge (the current
// monitor when none does; unclamped when there is neither). None: it stays where it is (no
// icon and no monitor). A place equal to the present position is still answered: the move is
// what keeps a window manager from placing the window again when it is mapped. The clamp takes
// the minimum first, so a popover larger than the work area ends at its left or top edge.
std::optional<Point> popover_place(const PopoverScene& scene);

// Places the popover "main" under the icon; every failure is swallowed.
void anchor_popover(WindowPort& windows, const TrayPosition& tray);

// The icon's handler. A double click does nothing; every other event hands its rectangle over;
// a released left click hides a visible popover and otherwise places, shows and focuses it.
void handle_tray_event(const CommandContext& ctx, const TrayEvent& event);

// The menu's handler: "tray-open", "tray-reports" (open_reports on the run time, its answer
// dropped), "tray-quit" (quit), anything else nothing.
void handle_tray_menu_event(const CommandContext& ctx, std::string_view item_id);

// The popover's window events; answers true when the close is refused (it always is: the popover
// only hides).
bool handle_popover_window_event(WindowPort& windows, WindowEvent event);

// The reports window's events: a close goes ahead; close and destruction return the application
// to the accessory policy. Answers false (a close is never refused).
bool handle_reports_window_event(WindowPort& windows, WindowEvent event);

// Brings the reports window to the front, creating it when missing. Errors: "Failed to get app
// data dir: {}", "Failed to open reports window: {}". Runs on a worker; blocks until the main
// thread has done the window work.
std::expected<void, std::string> open_reports(const CommandContext& ctx);

// The reports window as created with `appearance`.
ReportsWindowLayout reports_window_layout(settings::Appearance appearance);

// Ends the application: stops the driver and the pairing poll first, then exits with code 0.
void quit(const CommandContext& ctx);

}  // namespace lumenwick::commands
