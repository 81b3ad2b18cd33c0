#include "lumenwick/shell/tray/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace lumenwick::shell::tray {

std::optional<Pixmap> decode_icon(std::span<const std::byte> file, IconStyle style) {
  if (file.empty()) return std::nullopt;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.data()),
                                               file.size(), nullptr);
  // Closed on every path: a loader left open complains when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (!written || !closed) return std::nullopt;
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (image == nullptr || gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(image) != 8) {
    return std::nullopt;
  }
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);

  Pixmap out{.width = width, .height = height, .argb = {}};
  out.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      out.argb.push_back(alpha ? p[3] : 0xFF);
      for (int c = 0; c < 3; ++c) out.argb.push_back(style.template_image ? kTemplateGrey : p[c]);
    }
  }
  return out;
}

}  // namespace lumenwick::shell::tray
