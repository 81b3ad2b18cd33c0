#pragma once
// What both window suites do with a page: run the GTK loop until something holds, let the
// display server's answers arrive, and run a script body in a page for its answer.

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumenwick::shell::gtk {

// How long a page or the display may take at most. Generous: a loaded machine with two cores
// runs a whole web process per view; only a failing case waits it out.
inline constexpr std::chrono::seconds kPageLimit{60};

// Runs the default main context until `done` holds or `limit` passes; answers whether it held.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kPageLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// Lets the display server's answers to what the loop has asked so far (a map, an unmap, a focus)
// reach their handlers now. Without it, an unmapped window's late focus-out can arrive after the
// next step has shown the window again, and hide it from that step.
inline void settle_display() {
  gdk_display_sync(gdk_display_get_default());
  // Bounded: a page's own timers may keep the loop busy for as long as it is iterated.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Puts the display's pointer at (x, y) of the screen, where a click there leaves it.
inline void put_pointer_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), x, y);
  settle_display();
}

// The JSON text of what an async function body answers in the page (promises awaited), or
// "error: ..." when it throws. The body runs in the page's own script world, or in the script
// world named `world`.
inline std::string in_page(WebKitWebView* view, const std::string& body,
                           const char* world = nullptr) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          r->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          gchar* json_text = jsc_value_to_json(value, 0);
          r->text = json_text ? json_text : "undefined";
          g_free(json_text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  if (!spin_until([&] { return result.done; })) return "error: no answer";
  return result.text;
}

// Saves what `view` shows now as a PNG at `path` (said on standard output, for the test's
// artifacts); answers the picture's width, or nothing when no picture came.
inline std::optional<int> save_snapshot(WebKitWebView* view, const std::filesystem::path& path) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        s->done = true;
      },
      &shot);
  if (!spin_until([&] { return shot.done; }) || shot.surface == nullptr) return std::nullopt;
  const bool saved = cairo_surface_write_to_png(shot.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  const int width = cairo_image_surface_get_width(shot.surface);
  cairo_surface_destroy(shot.surface);
  if (!saved) return std::nullopt;
  std::printf("popover screenshot: %s\n", path.c_str());
  return width;
}

}  // namespace lumenwick::shell::gtk
