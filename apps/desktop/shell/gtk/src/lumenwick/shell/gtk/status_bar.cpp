#include "lumenwick/shell/gtk/status_bar.h"

#include "lumenwick/shell/manifest.h"

namespace lumenwick::shell::gtk {

namespace {

// The application's icon in the item's pixel order: ARGB, each pixel's bytes big-endian.
tray::Pixmap application_pixmap() {
  const manifest::Icon icon = manifest::default_window_icon();
  tray::Pixmap pixmap{
      .width = static_cast<int>(icon.width), .height = static_cast<int>(icon.height), .argb = {}};
  pixmap.argb.reserve(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    pixmap.argb.push_back(icon.rgba[i + 3]);
    pixmap.argb.push_back(icon.rgba[i]);
    pixmap.argb.push_back(icon.rgba[i + 1]);
    pixmap.argb.push_back(icon.rgba[i + 2]);
  }
  return pixmap;
}

}  // namespace

tray::StatusItemOptions status_item_options(const commands::TrayLook& layout) {
  tray::StatusItemOptions options;
  options.id = layout.id;
  options.title = manifest::application_manifest().identity.product_name;
  options.tooltip = layout.tooltip;
  options.label = layout.title;
  if (layout.with_image) options.icon = application_pixmap();
  for (const auto& item : layout.menu) {
    options.menu.push_back({.id = item.id, .text = item.text, .separator = item.id.empty()});
  }
  return options;
}

StatusBarIcon::StatusBarIcon(tray::StatusItemHandlers handlers,
                             std::shared_ptr<platform::Diagnostics> diagnostics)
    : handlers_(std::move(handlers)), diagnostics_(std::move(diagnostics)) {}

StatusBarIcon::~StatusBarIcon() = default;

std::expected<void, std::string> StatusBarIcon::build(const commands::TrayLook& layout) {
  auto options = status_item_options(layout);
  options.diagnostics = diagnostics_;
  auto item = tray::StatusItem::create(std::move(options), handlers_);
  if (!item) return std::unexpected(item.error());
  std::lock_guard lock(mutex_);
  id_ = layout.id;
  item_ = std::move(*item);
  return {};
}

std::expected<bool, std::string> StatusBarIcon::set_title(std::string_view tray_id,
                                                          std::string_view title) {
  std::lock_guard lock(mutex_);
  if (!item_ || tray_id != id_) return false;
  item_->set_label(title);
  return true;
}

std::string StatusBarIcon::bus_name() const {
  std::lock_guard lock(mutex_);
  return item_ ? item_->bus_name() : std::string();
}

}  // namespace lumenwick::shell::gtk
