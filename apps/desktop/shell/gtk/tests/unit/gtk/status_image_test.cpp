// The built-in status-bar image: the PNG compiled into the program, and what the status-bar
// item is given of it.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/commands/setup.h"
#include "lumenwick/shell/gtk/status_bar.h"
#include "lumenwick/shell/gtk/status_image.h"

namespace lumenwick::shell::gtk {
namespace {

std::uint32_t big_endian(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

TEST(StatusImage, IsA44By44EightBitRgbaPngWithoutInterlace) {
  const auto png = status_image_png();
  ASSERT_GT(png.size(), 33u);
  const std::string signature(reinterpret_cast<const char*>(png.data()), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  // The first chunk is the header: width, height, bit depth, colour type, compression, filter,
  // interlace.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 44u);
  EXPECT_EQ(big_endian(png, 20), 44u);
  EXPECT_EQ(std::to_integer<int>(png[24]), 8);
  EXPECT_EQ(std::to_integer<int>(png[25]), 6) << "RGBA";
  EXPECT_EQ(std::to_integer<int>(png[28]), 0) << "not interlaced";
}

TEST(StatusImage, IsOpaqueBlackOnTransparentWithTheShapeInTheAlphaAlone) {
  const auto png = status_image_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(image), 4);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  int opaque = 0, clear = 0;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
      opaque += p[3] == 0xFF;
      clear += p[3] == 0;
    }
  }
  // A crescent: a good share of the square is solid and a good share is see-through.
  EXPECT_GT(opaque, 44 * 44 / 10);
  EXPECT_GT(clear, 44 * 44 / 3);
}

TEST(StatusImage, ItemIsGivenTheDecodedShapeOrNoImage) {
  const std::optional<tray::Pixmap> image = built_in_status_image();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 44);
  EXPECT_EQ(image->height, 44);
  ASSERT_EQ(image->argb.size(), 44u * 44u * 4u);
  // A template image: the shape in the template grey.
  for (std::size_t i = 0; i < image->argb.size(); i += 4) {
    EXPECT_EQ(image->argb[i + 1], tray::kTemplateGrey);
  }

  struct Case {
    const char* name;
    bool with_image;
    std::optional<tray::Pixmap> decoded;
    bool shows_image;
  };
  const std::vector<Case> cases = {
      {"decoded", true, image, true},
      {"decoding failed", true, std::nullopt, false},
      {"look without an image", false, image, false},
  };
  for (const auto& c : cases) {
    const auto options = status_item_options(commands::tray_look(false, c.with_image), c.decoded);
    ASSERT_EQ(options.icon.has_value(), c.shows_image) << c.name;
    if (c.shows_image) {
      EXPECT_EQ(options.icon->argb, image->argb) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumenwick::shell::gtk
