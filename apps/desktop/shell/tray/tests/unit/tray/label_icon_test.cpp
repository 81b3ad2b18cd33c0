// The label as it goes over D-Bus, and the image decoded into the host's pixmap form.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/shell/tray/icon.h"
#include "lumenwick/shell/tray/status_item.h"

namespace lumenwick::shell::tray {
namespace {

using namespace std::string_literals;

TEST(TrayLabel, IsTheTitleMadeFitForDBus) {
  const struct {
    const char* name;
    std::string title;
    std::string label;
  } cases[] = {
      {"streak", "12", "12"},
      {"empty", "", ""},
      {"countdown glyph", "\U0001F534 04:59", "\U0001F534 04:59"},
      {"ill-formed byte",
       "\xff"
       "12",
       "\uFFFD"
       "12"},
      {"truncated sequence", "7 \xe2\x8f", "7 \uFFFD"},
      {"cut at NUL", "ab\0cd"s, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_text(c.title), c.label) << c.name;
}

TEST(TrayLabel, ATitleQueuesNothingForTheMainLoop) {
  // No session bus: the item is made, shown nowhere, and adds no source of its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumenwick-test-bus", 1);
  StatusItemOptions options;
  options.id = "main-tray";
  options.label = "3";
  auto item = StatusItem::create(std::move(options), {});
  ASSERT_TRUE(item.has_value()) << item.error();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // The first title, a new one, the same again, one with a new description, one cut for D-Bus.
  const std::pair<std::string, std::string> titles[] = {
      {"3", "3"}, {"4", "4"}, {"4", "4"}, {"4", "four"}, {"3\0x"s, "3"}};
  for (const auto& [title, description] : titles) {
    (*item)->set_label(title, description);
    EXPECT_FALSE(g_main_context_pending(nullptr)) << title;
  }
}

// A PNG of `width` × `height` whose pixel (x, y) has the colour `colour(x, y)` (RGBA).
template <class F>
std::vector<std::byte> png(int width, int height, bool alpha, F colour) {
  g_autoptr(GdkPixbuf) image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<guchar, 4> rgba = colour(x, y);
      for (int c = 0; c < channels; ++c) pixels[y * stride + x * channels + c] = rgba[c];
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr));
  std::vector<std::byte> out(reinterpret_cast<std::byte*>(buffer),
                             reinterpret_cast<std::byte*>(buffer) + size);
  g_free(buffer);
  return out;
}

// Two pixels side by side: a half-transparent orange and an opaque blue.
std::array<guchar, 4> two_colours(int x, int) {
  return x == 0 ? std::array<guchar, 4>{0xF0, 0x80, 0x10, 0x7F}
                : std::array<guchar, 4>{0x01, 0x02, 0xFE, 0xFF};
}

TEST(TrayIcon, DecodesToArgbInNetworkOrder) {
  const auto icon = decode_icon(png(2, 1, true, two_colours), {.template_image = false});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2);
  EXPECT_EQ(icon->height, 1);
  EXPECT_EQ(icon->argb,
            (std::vector<std::uint8_t>{0x7F, 0xF0, 0x80, 0x10, 0xFF, 0x01, 0x02, 0xFE}));
}

TEST(TrayIcon, TemplateImageKeepsOnlyTheShape) {
  const auto icon = decode_icon(png(2, 1, true, two_colours), {.template_image = true});
  ASSERT_TRUE(icon);
  const auto g = kTemplateGrey;
  EXPECT_EQ(icon->argb, (std::vector<std::uint8_t>{0x7F, g, g, g, 0xFF, g, g, g}));
}

TEST(TrayIcon, ImageWithoutAlphaIsOpaque) {
  const auto icon = decode_icon(png(1, 2, false, two_colours), {.template_image = false});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 1);
  EXPECT_EQ(icon->height, 2);
  EXPECT_EQ(icon->argb,
            (std::vector<std::uint8_t>{0xFF, 0xF0, 0x80, 0x10, 0xFF, 0xF0, 0x80, 0x10}));
}

TEST(TrayIcon, RowsAreReadPastTheirPadding) {
  // Three RGB pixels a row leave the rows padded to a multiple of four bytes.
  const auto icon =
      decode_icon(png(3, 2, false,
                      [](int x, int y) {
                        return std::array<guchar, 4>{static_cast<guchar>(10 * y + x), 0, 0, 0};
                      }),
                  {.template_image = false});
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->argb.size(), 3u * 2u * 4u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(icon->argb[(y * 3 + x) * 4 + 1], 10 * y + x);
  }
}

TEST(TrayIcon, NoImageFromBytesThatAreNone) {
  auto truncated = png(2, 1, true, two_colours);
  truncated.resize(truncated.size() / 2);
  const std::string text = "not an image";
  const std::vector<std::byte> words(reinterpret_cast<const std::byte*>(text.data()),
                                     reinterpret_cast<const std::byte*>(text.data()) + text.size());
  EXPECT_EQ(decode_icon({}, {}), std::nullopt);
  EXPECT_EQ(decode_icon(words, {}), std::nullopt);
  EXPECT_EQ(decode_icon(truncated, {}), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::shell::tray
