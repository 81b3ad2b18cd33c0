#pragma once
// The command layer's status-bar icon on Linux: the StatusNotifierItem that the setup step
// builds, and the title the driver sets on it.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/commands/ports.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/shell/tray/status_item.h"

namespace lumenwick::shell::gtk {

// The item's options for the command layer's icon: its id, the tooltip, the first title as the
// label, `image` when the layout has an image (none: the item has no image), the menu (an empty
// id is a separator).
tray::StatusItemOptions status_item_options(const commands::TrayLook& layout,
                                            const std::optional<tray::Pixmap>& image);

// What the tooltip says of a title: the title, with a running countdown's glyph held steady.
// The glyph blinks every second, the countdown's seconds fall in between: as the title, the
// tooltip would change twice a second, and a host that reads the whole item again at each
// change of the tooltip would do so twice a second.
std::string tooltip_description(std::string_view title);

// Threads: build on the main thread; set_title from any thread.
class StatusBarIcon final : public commands::TrayIcon {
 public:
  // `image` is the built-in status-bar image as decoded at start; none when decoding failed.
  StatusBarIcon(tray::StatusItemHandlers handlers,
                std::shared_ptr<platform::Diagnostics> diagnostics,
                std::optional<tray::Pixmap> image);
  ~StatusBarIcon() override;

  std::expected<void, std::string> build(const commands::TrayLook& layout) override;

  // Sets the label of the icon `tray_id` and its tooltip's description: false when no icon of
  // that id was built.
  std::expected<bool, std::string> set_title(std::string_view tray_id, std::string_view title);

  // Whether the built-in image could be decoded.
  bool has_image() const { return image_.has_value(); }

  // The item's bus name (empty before build or without a session bus). Main thread.
  std::string bus_name() const;

 private:
  tray::StatusItemHandlers handlers_;
  std::shared_ptr<platform::Diagnostics> diagnostics_;
  std::optional<tray::Pixmap> image_;
  mutable std::mutex mutex_;
  std::string id_;
  std::unique_ptr<tray::StatusItem> item_;
};

}  // namespace lumenwick::shell::gtk
