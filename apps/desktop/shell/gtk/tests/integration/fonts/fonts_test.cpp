// The fonts a user sees in the shell's own views: both real pages from our scheme in WebKitGTK on
// an Xvfb of the suite's own, each with the board of font specimens that the pages' chromium
// suite lays too (apps/desktop/web/test/cases/font-specimens.js). The pixels WebKit drew are
// compared: the page's own text must be drawn exactly as the same text in Geist (or Geist Mono)
// alone, and differently from the same text in the stack's fallbacks.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/shell/embedded_files.h"
#include "lumenwick/shell/front_end.h"
#include "lumenwick/shell/gtk/shell.h"
#include "support/page_calls.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Served serve_front_end(std::string_view url) {
  const assets::Response response = assets::serve(assets::front_end_files(), url);
  return {.status = response.status,
          .mime = response.content_type,
          .bytes = {response.body.begin(), response.body.end()}};
}

std::string specimen_script() {
  std::ifstream in(LUMENWICK_FONT_SPECIMENS);
  std::stringstream text;
  text << in.rdbuf();
  // The file is one expression statement: its closing semicolon is left off to call it.
  std::string script = text.str();
  while (!script.empty() &&
         (std::isspace(static_cast<unsigned char>(script.back())) != 0 || script.back() == ';'))
    script.pop_back();
  return script;
}

// A picture of a view, owned.
struct Picture {
  cairo_surface_t* surface = nullptr;
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

std::unique_ptr<Picture> snapshot(WebKitWebView* view) {
  auto picture = std::make_unique<Picture>();
  bool done = false;
  struct Shot {
    bool* done;
    Picture* picture;
  } shot{&done, picture.get()};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->picture->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        *s->done = true;
      },
      &shot);
  if (!spin_until([&] { return done; }) || picture->surface == nullptr) return nullptr;
  return picture;
}

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Whether the box (in CSS pixels, drawn at `scale`) lies inside the picture.
bool inside(const Picture& picture, const Box& box, double scale) {
  return box.x >= 0 && box.y >= 0 &&
         (box.x + box.width) * scale <= cairo_image_surface_get_width(picture.surface) &&
         (box.y + box.height) * scale <= cairo_image_surface_get_height(picture.surface);
}

// Whether two boxes of the picture (in CSS pixels, drawn at `scale`) hold the same pixels.
bool same_pixels(const Picture& picture, const Box& a, const Box& b, double scale) {
  cairo_surface_flush(picture.surface);
  const unsigned char* data = cairo_image_surface_get_data(picture.surface);
  const int stride = cairo_image_surface_get_stride(picture.surface);
  const int width = static_cast<int>(a.width * scale);
  const int height = static_cast<int>(a.height * scale);
  for (int row = 0; row < height; ++row) {
    const unsigned char* left =
        data + (static_cast<int>(a.y * scale) + row) * stride + static_cast<int>(a.x * scale) * 4;
    const unsigned char* right =
        data + (static_cast<int>(b.y * scale) + row) * stride + static_cast<int>(b.x * scale) * 4;
    if (std::memcmp(left, right, static_cast<std::size_t>(width) * 4) != 0) return false;
  }
  return true;
}

class FontsOnDisplay : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<testing::PrivateDisplay>();
    if (display_->name().empty()) return;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return;
    data_ = std::make_unique<testing::TempDir>();
    ShellOptions options;
    options.data_dir = data_->path();
    options.version = "0.1.9";
    options.serve = &serve_front_end;
    // The pages' commands are not the point here: every one is let through and answers
    // "Command ... not found", which the pages show as they would any failure.
    options.admit = [](std::string_view, const Caller&) -> std::expected<void, std::string> {
      return {};
    };
    auto shell = Shell::create(std::move(options));
    if (!shell) return;
    shell_ = *shell;
    if (!shell_->open(popover_window_layout()) || !shell_->open(reports_window_layout()))
      shell_.reset();
  }

  static void TearDownTestSuite() {
    shell_.reset();
    data_.reset();
    display_.reset();
  }

  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "no Xvfb, no GTK display or no shell here";
  }

  // Shows the window of `label` with its page loaded from our scheme, lays the specimens and
  // answers what the page said of them, with a picture of the view taken after.
  static json lay_specimens(std::string_view label, std::unique_ptr<Picture>& picture) {
    EXPECT_TRUE(shell_->show(label));
    WebKitWebView* view = shell_->web_view(label);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
    EXPECT_TRUE(spin_until([&] {
      return in_page(view, "return location.protocol + ' ' + document.readyState;") ==
             R"("lumenwick: complete")";
    }));
    const std::string answer = in_page(view, "return await (" + specimen_script() + ")();");
    settle_display();
    picture = snapshot(view);
    if (picture) {
      const auto path = std::filesystem::current_path() / ("fonts-" + std::string(label) + ".png");
      if (cairo_surface_write_to_png(picture->surface, path.c_str()) == CAIRO_STATUS_SUCCESS)
        std::printf("font specimens: %s\n", path.c_str());
    }
    return json::parse(answer, nullptr, false);
  }

  static inline std::unique_ptr<testing::PrivateDisplay> display_;
  static inline std::unique_ptr<testing::TempDir> data_;
  static inline std::shared_ptr<Shell> shell_;
};

Box box_of(const json& box) {
  return {.x = static_cast<int>(box.at("x").get<double>()),
          .y = static_cast<int>(box.at("y").get<double>()),
          .width = static_cast<int>(box.at("width").get<double>()),
          .height = static_cast<int>(box.at("height").get<double>())};
}

TEST_P(FontsOnDisplay, PageTextIsDrawnInGeistAndGeistMonoNotInTheFallbacks) {
  std::unique_ptr<Picture> picture;
  const json answer = lay_specimens(GetParam(), picture);
  ASSERT_TRUE(answer.is_object()) << "the specimens did not run";
  ASSERT_TRUE(picture) << "no picture of the view";
  WebKitWebView* view = shell_->web_view(GetParam());
  const int css_width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  ASSERT_GT(css_width, 0);
  const double scale =
      static_cast<double>(cairo_image_surface_get_width(picture->surface)) / css_width;
  ASSERT_EQ(answer.at("rows").size(), 8u);
  for (const json& row : answer.at("rows")) {
    const std::string what =
        row.at("family").get<std::string>() + " " + std::to_string(row.at("weight").get<int>());
    EXPECT_EQ(row.at("first"), row.at("family")) << what << ": the stack the page's rules give";
    EXPECT_EQ(row.at("loaded"), true) << what << ": the face loaded from the build";
    EXPECT_EQ(row.at("checked"), true) << what << ": document.fonts.check";
    const Box own = box_of(row.at("boxes")[0]);
    const Box alone = box_of(row.at("boxes")[1]);
    const Box fallback = box_of(row.at("boxes")[2]);
    ASSERT_TRUE(inside(*picture, own, scale) && inside(*picture, alone, scale) &&
                inside(*picture, fallback, scale))
        << what << ": the specimens lie outside the view";
    EXPECT_TRUE(same_pixels(*picture, own, alone, scale))
        << what << ": the page's text is not drawn as the web font alone draws it";
    EXPECT_FALSE(same_pixels(*picture, own, fallback, scale))
        << what << ": the page's text is drawn as the fallbacks (" << row.at("fallback")
        << ") draw it";
    EXPECT_EQ(row.at("widths")[0], row.at("widths")[1]) << what << ": widths " << row.at("widths");
  }
  (void)shell_->hide(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, FontsOnDisplay, ::testing::Values("main", "reports"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumenwick::shell::gtk
