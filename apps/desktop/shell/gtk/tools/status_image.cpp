// The build-time drawing of the built-in status-bar image: a crescent moon, 44 x 44 pixels,
// opaque black on a transparent background (only the alpha channel carries the shape), saved as
// an 8-bit RGBA PNG without interlacing and written out as a source file that compiles the PNG's
// bytes into the program.
//
//   lumenwick_status_image --out status_image_png.cpp [--png status_image.png]

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr int kSide = 44;
// Samples per pixel along each axis: the edge's alpha is the share of samples inside the shape.
constexpr int kSamples = 4;

// The moon's disc less a disc shifted up and to the right: a crescent opening that way.
bool inside(double x, double y) {
  const auto within = [&](double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  return within(21.0, 23.0, 18.0) && !within(30.0, 15.5, 15.0);
}

GdkPixbuf* draw() {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide);
  if (image == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          hits += inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples) ? 1 : 0;
        }
      }
      guchar* p = pixels + y * stride + x * 4;
      p[0] = p[1] = p[2] = 0;
      p[3] = static_cast<guchar>((hits * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string png;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    if (flag == "--png") png = argv[i + 1];
  }
  if (out.empty()) {
    std::fputs("usage: lumenwick_status_image --out FILE.cpp [--png FILE.png]\n", stderr);
    return 2;
  }
  g_autoptr(GdkPixbuf) image = draw();
  g_autofree gchar* bytes = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  if (image == nullptr || !gdk_pixbuf_save_to_buffer(image, &bytes, &size, "png", &error,
                                                     "compression", "9", nullptr)) {
    std::fprintf(stderr, "cannot draw the status-bar image: %s\n",
                 error != nullptr ? error->message : "no memory");
    return 1;
  }
  if (!png.empty()) std::ofstream(png, std::ios::binary).write(bytes, static_cast<long>(size));

  std::ofstream source(out);
  source << "// Made by lumenwick_status_image (apps/desktop/shell/gtk/tools/status_image.cpp).\n"
            "#include \"lumenwick/shell/gtk/status_image.h\"\n\n"
            "namespace lumenwick::shell::gtk {\n\n"
            "namespace {\n"
            "constexpr unsigned char kPng[] = {";
  for (gsize i = 0; i < size; ++i) {
    source << (i % 16 == 0 ? "\n    " : " ")
           << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  source << "\n};\n"
            "}  // namespace\n\n"
            "std::span<const std::byte> status_image_png() {\n"
            "  return std::as_bytes(std::span<const unsigned char>(kPng));\n"
            "}\n\n"
            "}  // namespace lumenwick::shell::gtk\n";
  return source ? 0 : 1;
}
