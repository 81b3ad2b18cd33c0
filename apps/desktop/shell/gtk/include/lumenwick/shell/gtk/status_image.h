#pragma once
// The built-in status-bar image: a PNG compiled into the program, 44 x 44 pixels, 8-bit RGBA,
// not interlaced, showing a crescent moon opaque black on a transparent background (only the
// alpha channel carries the shape). The build draws it (tools/status_image.cpp).

#include <cstddef>
#include <optional>
#include <span>

#include "lumenwick/shell/tray/icon.h"

namespace lumenwick::shell::gtk {

// The PNG file's bytes.
std::span<const std::byte> status_image_png();

// The image decoded for the status-bar item as a template image: a host of such items draws a
// picture as it is and cannot tint it with the panel's colour, so the shape takes
// tray::kTemplateGrey, which reads on light and dark panels alike. None when it cannot be
// decoded. Threads: any thread.
std::optional<tray::Pixmap> built_in_status_image();

}  // namespace lumenwick::shell::gtk
