#pragma once
// The status-bar icon on a Linux desktop: a StatusNotifierItem on the session bus (interface
// org.kde.StatusNotifierItem at /StatusNotifierItem, under the name
// org.kde.StatusNotifierItem-<pid>-<n>), registered with org.kde.StatusNotifierWatcher, with its
// menu exported over dbusmenu (com.canonical.dbusmenu at /MenuBar).
//
// The status-bar title is the item's label (the XAyatanaLabel extension, which the panels that
// show text beside an icon read) and the description of its tooltip (for the panels that show
// no label). A click on the icon arrives as Activate(x, y) with the pointer's screen position.
//
// The watcher is told of the item once its menu is exported as well, so that a host reading the
// menu at once finds it. Without a watcher on the bus (no desktop host for such items) the item
// writes one diagnostic line at start and stays exported; it registers as soon as a watcher
// appears, and again each time a watcher comes back.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/shell/tray/icon.h"
#include "lumenwick/shell/tray/menu.h"

namespace lumenwick::shell::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The line written when no watcher is on the bus at start.
inline constexpr std::string_view kNoHostLine =
    "No status-bar host on the session bus (org.kde.StatusNotifierWatcher): the Lumenwick icon "
    "stays hidden until the desktop starts one; monitoring goes on";

// The host's three requests. Activate is a primary click, SecondaryActivate a middle click and
// ContextMenu a request for the menu (the host opens the dbusmenu menu itself).
enum class ClickButton { left, middle, right };

// Screen coordinates of the pointer, as the host reports them.
struct Click {
  ClickButton button = ClickButton::left;
  int x = 0;
  int y = 0;
};

struct StatusItemOptions {
  std::string id;       // the item's stable name, by which hosts remember it between sessions
  std::string title;    // the item's name as the host lists it (the product name)
  std::string tooltip;  // the tooltip's heading
  std::string label;    // the first status-bar title
  std::optional<Pixmap> icon = std::nullopt;  // none: the item has no image
  std::vector<MenuEntry> menu;
  std::shared_ptr<platform::Diagnostics> diagnostics = nullptr;  // may be empty: no lines then
};

// Run on the main thread, one at a time, never while another call of the item is running.
// An exception they throw is caught and dropped.
struct StatusItemHandlers {
  std::function<void(Click)> on_click = nullptr;
  std::function<void(std::string_view item_id)> on_menu_item = nullptr;
};

// The label as it goes over D-Bus: a D-Bus text ends at its first NUL and must be UTF-8, so the
// rest is cut and every ill-formed sequence becomes U+FFFD.
std::string label_text(std::string_view title);

// Threads: made and destroyed on the main thread, the one that runs GLib's default main context
// (libdbusmenu-glib queues its work there, and GTK runs there). Every D-Bus request is answered
// there too. set_label alone may be called from any thread, for as long as the item lives.
class StatusItem {
 public:
  // Exports the item and its menu and starts watching for a watcher. Fails when the menu is not
  // well formed or the item cannot be exported; a missing session bus is not a failure (one
  // diagnostic line, and the item is then shown nowhere).
  static std::expected<std::unique_ptr<StatusItem>, std::string> create(
      StatusItemOptions options, StatusItemHandlers handlers);

  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Sets the label to label_text(title) and the tooltip's description to
  // label_text(description), and tells the host of each that changed, at once, from the calling
  // thread: a title is not held up by a busy main loop and does not wake it. Setting them again
  // unchanged sends nothing.
  void set_label(std::string_view title, std::string_view description);
  // The same with the title as the description.
  void set_label(std::string_view title);

  // The bus name the item is exported under; empty without a session bus. Main thread.
  std::string bus_name() const;

  struct Core;

 private:
  explicit StatusItem(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace lumenwick::shell::tray
