#pragma once
// The status-bar image in the form a StatusNotifierItem hands its host.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumenwick::shell::tray {

// Pixels row by row, each A, R, G, B in that byte order (ARGB32 in network byte order), alpha
// not premultiplied.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The colour a template image is drawn in. The host cannot be told to tint a picture with the
// panel's own colour, so the shape takes the grey that freedesktop symbolic icons are drawn in,
// which reads on light and on dark panels.
inline constexpr std::uint8_t kTemplateGrey = 0xBE;

struct IconStyle {
  // Only the alpha channel carries the shape; the colour becomes kTemplateGrey.
  bool template_image = false;
};

// Decodes an image file (PNG) into a pixmap; none when the bytes are not an image.
// Threads: any thread.
std::optional<Pixmap> decode_icon(std::span<const std::byte> file, IconStyle style);

}  // namespace lumenwick::shell::tray
