#include "lumenwick/shell/gtk/status_bar.h"

#include "lumenwick/driver/status.h"
#include "lumenwick/shell/gtk/status_image.h"
#include "lumenwick/shell/manifest.h"

namespace lumenwick::shell::gtk {

std::optional<tray::Pixmap> built_in_status_image() {
  return tray::decode_icon(status_image_png(), {.template_image = true});
}

std::string tooltip_description(std::string_view title) {
  if (!title.starts_with(driver::kCountdownGlyphOdd)) return std::string(title);
  std::string steady(driver::kCountdownGlyphEven);
  steady += title.substr(driver::kCountdownGlyphOdd.size());
  return steady;
}

tray::StatusItemOptions status_item_options(const commands::TrayLook& layout,
                                            const std::optional<tray::Pixmap>& image) {
  tray::StatusItemOptions options;
  options.id = layout.id;
  options.title = manifest::application_manifest().identity.product_name;
  options.tooltip = layout.tooltip;
  options.label = layout.title;
  if (layout.with_image) options.icon = image;
  for (const auto& item : layout.menu) {
    options.menu.push_back({.id = item.id, .text = item.text, .separator = item.id.empty()});
  }
  return options;
}

StatusBarIcon::StatusBarIcon(tray::StatusItemHandlers handlers,
                             std::shared_ptr<platform::Diagnostics> diagnostics,
                             std::optional<tray::Pixmap> image)
    : handlers_(std::move(handlers)),
      diagnostics_(std::move(diagnostics)),
      image_(std::move(image)) {}

StatusBarIcon::~StatusBarIcon() = default;

std::expected<void, std::string> StatusBarIcon::build(const commands::TrayLook& layout) {
  auto options = status_item_options(layout, image_);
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
  item_->set_label(title, tooltip_description(title));
  return true;
}

std::string StatusBarIcon::bus_name() const {
  std::lock_guard lock(mutex_);
  return item_ ? item_->bus_name() : std::string();
}

}  // namespace lumenwick::shell::gtk
