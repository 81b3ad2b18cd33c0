// The windows by label and their web views: making them, showing, hiding, sizing and placing
// them, their focus and their close, our scheme on the shared web context.

#include "lumenwick/shell/gtk/shell.h"

#include <algorithm>
#include <utility>

#include "lumenwick/commands/tray.h"
#include "lumenwick/shell/manifest.h"

#include "shell_impl.h"
#include "window_minimum.h"

namespace lumenwick::shell::gtk {

using nlohmann::json;

std::string window_not_found(std::string_view label) {
  return "window " + std::string(label) + " not found";
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// How often the web processes measure their own memory against WebKit's limits. WebKit's
// default of 30 s reads the whole of /proc/self/smaps each time, the larger part of what a
// hidden popover costs at rest; our two pages hold a steady footprint, so a look every few
// minutes still catches one that grows.
//
// The memory limit stays WebKit's own (the machine's memory, at most 3 GB), so our pages never
// reach its conservative or strict threshold. A limit of 40 MB, which keeps both pages above the
// strict threshold so that every look frees what it can, was measured against this one: the tree
// held the same private memory with the popover hidden (79 MiB) and with the reports window open
// (about 200 MiB), and a closed reports page leaves nothing behind in a process of its own; what
// a live page holds is what it draws, not what the handler can free. Looks every 3 s, as that
// comparison needed, cost the web process some 5 ms of CPU a second.
constexpr double kMemoryCheckSeconds = 300;

// The pages' own background (the `--bg` colour of the shared sheet, light and dark): what a view
// shows before its page has drawn, and around a page's rounded surfaces.
constexpr GdkRGBA kPageBackgroundLight{0xF5 / 255.0, 0xF6 / 255.0, 0xF8 / 255.0, 1.0};
constexpr GdkRGBA kPageBackgroundDark{0x0B / 255.0, 0x0F / 255.0, 0x22 / 255.0, 1.0};

// How long a show waits for its page to say it has drawn and fitted its content before the
// window is shown all the same (a page that is stuck still comes up).
constexpr guint kDrawnWaitMs = 2000;

// What the shell asks a loaded page before it shows its window: the page's half answers once
// the screen it shows is drawn and the window fitted to it. A page without that half (one still
// loading, or a page that has none) answers at once.
constexpr std::string_view kWhenDrawn =
    "const page = window.__lumenwick_page;"
    "if (!page || typeof page.whenDrawn !== 'function') return false;"
    "await page.whenDrawn();"
    "return true;";

bool prefers_dark(GtkWidget* widget) {
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark,
               nullptr);
  return dark != FALSE;
}

// One page's answer to kWhenDrawn on its way back; the shell may be gone by then.
struct DrawnQuery {
  std::weak_ptr<bool> alive;
  Shell::Impl* impl;
  std::string label;
  std::uint64_t id;
};

// The icon's RGBA rows as an image of its own (a copy: the image owns its pixels).
GObjectPtr<GdkPixbuf> window_icon(const manifest::Icon& icon) {
  const auto width = static_cast<int>(icon.width);
  const auto height = static_cast<int>(icon.height);
  if (width <= 0 || height <= 0 || icon.rgba.size() != icon.width * icon.height * 4u) return {};
  g_autoptr(GBytes) pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
}

}  // namespace

Shell::Impl::~Impl() {
  *alive = false;
  worker.reset();
  for (auto& [label, w] : windows) {
    drop_listeners(*w);
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
    gtk_widget_destroy(w->window);
  }
}

Window* Shell::Impl::find(std::string_view label) const {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// --- window events ---

gboolean Shell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->handler) return FALSE;
  bool refused = false;
  try {
    refused = w->handler(commands::WindowEvent::CloseRequested);
  } catch (...) {
  }
  return refused ? TRUE : FALSE;
}

// GDK reports every step of a focus move as a change: a window that takes the focus while the
// pointer stands over it (no window manager, so the focus follows the pointer) is told in, out
// and in again at once, and a popover that hides on the out would close as it opens. The
// handler hears only the focus the window keeps once the display's pending events are read:
// the look runs at idle priority, after every event already queued. A window given the focus
// and losing it again before the look is told it lost it, although it never heard it gained.
gboolean Shell::Impl::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event->in) w->focus_in_seen = true;
  if (w->focus_check == 0) w->focus_check = g_idle_add(&Impl::report_focus, w);
  return FALSE;
}

gboolean Shell::Impl::report_focus(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->focus_check = 0;
  const bool focused = gtk_window_has_toplevel_focus(GTK_WINDOW(w->window)) != FALSE;
  const bool given = std::exchange(w->focus_in_seen, false);
  if (focused == w->focus_told && (focused || !given)) return G_SOURCE_REMOVE;
  w->focus_told = focused;
  if (w->handler) {
    try {
      w->handler(focused ? commands::WindowEvent::FocusGained : commands::WindowEvent::FocusLost);
    } catch (...) {
    }
  }
  return G_SOURCE_REMOVE;
}

void Shell::Impl::finish_show(std::string_view label, std::uint64_t id) {
  Window* w = find(label);
  if (!w || !w->pending_show || w->pending_show->id != id) return;
  const Window::PendingShow pending = *w->pending_show;
  w->pending_show.reset();
  if (pending.bound != 0) g_source_remove(pending.bound);
  gtk_widget_show(w->window);
  if (pending.focus) gtk_window_present(GTK_WINDOW(w->window));
}

namespace {

// The page's background behind the view and on the window itself: a window just mapped shows
// its own background until the view has painted once.
void paint_page_background(Window& w) {
  if (!w.opaque) return;
  const GdkRGBA& colour = prefers_dark(w.window) ? kPageBackgroundDark : kPageBackgroundLight;
  webkit_web_view_set_background_color(w.view, &colour);
  if (!w.background) {
    w.background = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window),
                                   GTK_STYLE_PROVIDER(w.background.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_autofree gchar* colour_text = gdk_rgba_to_string(&colour);
  g_autofree gchar* css = g_strdup_printf("window { background-color: %s; }", colour_text);
  gtk_css_provider_load_from_data(w.background.get(), css, -1, nullptr);
}

}  // namespace

void Shell::Impl::paint_page_backgrounds() {
  for (auto& [label, w] : windows) paint_page_background(*w);
}

void Shell::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* impl = w->shell;
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content.get(), w);
  WindowEventHandler handler = std::move(w->handler);
  impl->drop_listeners(*w);
  const auto it = impl->windows.find(w->layout.label);
  // The map owns `w`: nothing of it is used after this erase.
  if (it != impl->windows.end() && it->second.get() == w) impl->windows.erase(it);
  if (handler) {
    try {
      handler(commands::WindowEvent::Destroyed);
    } catch (...) {
    }
  }
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Shell::~Shell() = default;

std::expected<std::shared_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
  if (!options.serve) return std::unexpected(std::string("no embedded files to serve"));
  auto impl = std::make_unique<Impl>();
  const auto base = options.data_dir / "webkit";
  impl->options = std::move(options);
  impl->data = GObjectPtr<WebKitWebsiteDataManager>(
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                      "base-cache-directory", (base / "cache").c_str(), nullptr));
  if (!impl->data) return std::unexpected(std::string("could not make the website data store"));
  g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  impl->context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", impl->data.get(),
                   "memory-pressure-settings", memory, nullptr)));
  if (!impl->context) return std::unexpected(std::string("could not make the web context"));
  // One document per window, never a page to go back to: no page cache, small memory caches.
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Registered before any view exists: secure (local storage, module scripts) and CORS-enabled
  // (the pages load their modules with `crossorigin`).
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      impl->context.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Served served;
        try {
          served = impl->options.serve(webkit_uri_scheme_request_get_uri(request));
        } catch (...) {
          served = {.status = 500, .mime = "text/plain", .bytes = {}};
        }
        const gsize size = served.bytes.size();
        GBytes* bytes = g_bytes_new(served.bytes.data(), size);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                              nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), served.mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      },
      impl.get(), nullptr);
  impl->icon = window_icon(manifest::default_window_icon());
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &impl->desktop_prefers_dark,
                 nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return std::shared_ptr<Shell>(new Shell(std::move(impl)));
}

MainThreadExecutor& Shell::executor() const { return impl_->executor; }

WebKitWebView* Shell::web_view(std::string_view label) const {
  const Window* w = impl_->find(label);
  return w ? w->view : nullptr;
}

bool Shell::exists(std::string_view label) const { return impl_->find(label) != nullptr; }

std::expected<void, std::string> Shell::open(const WindowLayout& layout) {
  if (exists(layout.label))
    return std::unexpected("a window with the label `" + layout.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->shell = impl_.get();
  w->layout = layout;

  w->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (auto bridged = impl_->install_bridge(*w); !bridged) return bridged;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), layout.title.c_str());
  if (impl_->icon) gtk_window_set_icon(GTK_WINDOW(window), impl_->icon.get());
  const int width = static_cast<int>(std::max(layout.size.width, layout.min_size.width));
  const int height = static_cast<int>(std::max(layout.size.height, layout.min_size.height));
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window), layout.resizable);
  if (!layout.resizable) {
    // A window the user cannot resize takes its size request as its size (see set_size).
    gtk_widget_set_size_request(window, width, height);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), layout.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), layout.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), layout.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), layout.skip_taskbar);

  // Each view has a web process of its own. A view related to the popover's would share the
  // popover's process, but a page closed there leaves most of its memory behind in it (some
  // 20 MiB each time the reports window is opened and closed), where a process of its own
  // gives all of it back at the close. A memory limit low enough for the handler to free what
  // it can every few seconds still left some 3 MiB a time (+29 MiB of private memory over ten
  // openings; +98 MiB with a look every 30 s).
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                         "user-content-manager", w->content.get(), nullptr));
  if (layout.transparent) {
    // Only a compositing screen shows through; without one the page's own surfaces cover it.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
      w->opaque = false;
    }
  }
  // Never WebKit's white nor the desktop theme's window colour: until the page has drawn, the
  // window shows the page's own colour.
  paint_page_background(*w);
  if (layout.resizable) {
    add_with_minimum_size(GTK_WINDOW(window), GTK_WIDGET(w->view),
                          static_cast<int>(layout.min_size.width),
                          static_cast<int>(layout.min_size.height));
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());
  g_signal_connect(window, "show", G_CALLBACK(&Impl::on_show), w.get());
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w.get());
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(&Impl::on_button_release), w.get());

  std::string page = layout.page;
  if (page.starts_with('/')) page.erase(0, 1);
  const std::string uri = std::string(kOrigin) + "/" + page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (layout.visible) gtk_widget_show(window);
  impl_->windows.emplace(layout.label, std::move(w));
  return {};
}

// A window whose page has loaded comes up only once the page has drawn and fitted what it
// shows, so that its first frame is the page at its final size; the page meanwhile draws and
// resizes the window while it is still hidden. A page still loading has nothing to wait for: its
// window comes up at once, in the page's own background colour.
std::expected<void, std::string> Shell::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  if (w->pending_show || gtk_widget_get_visible(w->window)) return {};
  if (!w->page_loaded) {
    gtk_widget_show(w->window);
    return {};
  }
  const std::uint64_t id = impl_->next_show_id++;
  w->pending_show = Window::PendingShow{.id = id, .focus = false, .bound = 0};
  // The payloads held for the hidden page go to it now, so that it draws them before it answers.
  Impl::on_show(w->window, w);
  w->pending_show->bound = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kDrawnWaitMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        if (w->pending_show) {
          w->pending_show->bound = 0;
          w->shell->finish_show(w->layout.label, w->pending_show->id);
        }
        return G_SOURCE_REMOVE;
      },
      w, nullptr);
  auto* query = new DrawnQuery{impl_->alive, impl_.get(), w->layout.label, id};
  const std::string body(kWhenDrawn);
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DrawnQuery> query(static_cast<DrawnQuery*>(data));
        // Drawn, no such page, or a page that failed to answer: each ends the wait.
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (auto on = query->alive.lock(); on && *on)
          query->impl->finish_show(query->label, query->id);
      },
      query);
  return {};
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  if (w->pending_show) {
    // A show still waiting for its page is called off.
    if (w->pending_show->bound != 0) g_source_remove(w->pending_show->bound);
    w->pending_show.reset();
  }
  gtk_widget_hide(w->window);
  // With none of our windows on the screen, the engine's memory caches (decoded images, files
  // already read) go: the pages keep what they draw, and our scheme serves a file again at once.
  // This WebKitGTK has no call that collects a page's script heap; its own collector does.
  const bool any_shown = std::ranges::any_of(impl_->windows, [](const auto& entry) {
    return entry.second->pending_show || gtk_widget_get_visible(entry.second->window);
  });
  if (!any_shown)
    webkit_website_data_manager_clear(impl_->data.get(), WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::expected<void, std::string> Shell::focus(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  // Presenting maps the window: while its show waits for the page, the focus waits with it.
  if (w->pending_show) {
    w->pending_show->focus = true;
    return {};
  }
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, std::string> Shell::close(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  // As the close button does: the window's handler may refuse (the popover only hides).
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

std::expected<bool, std::string> Shell::is_visible(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  // A window whose show waits for its page counts as shown: a second click hides it, and a
  // resize meanwhile places it again.
  return w->pending_show.has_value() || gtk_widget_get_visible(w->window) != FALSE;
}

std::expected<void, std::string> Shell::set_size(std::string_view label, LogicalSize size) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  const int width = static_cast<int>(std::max(size.width, w->layout.min_size.width));
  const int height = static_cast<int>(std::max(size.height, w->layout.min_size.height));
  // GTK3 keeps a window that the user cannot resize at its size request and ignores
  // gtk_window_resize alone; the request is also a floor, so it is set to the new size
  // (smaller as well as larger) before the resize.
  if (!w->layout.resizable) gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  w->asked_size = std::pair{width, height};
  return {};
}

std::expected<void, std::string> Shell::move(std::string_view label, commands::Point to) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  gtk_window_move(GTK_WINDOW(w->window), to.x / scale, to.y / scale);
  return {};
}

std::expected<commands::Point, std::string> Shell::outer_position(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  return commands::Point{x * scale, y * scale};
}

std::expected<commands::Size, std::string> Shell::outer_size(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  // An undecorated window's outer size is the inner size it was last asked for: a resize on its
  // way (the display has not answered it yet) counts as done, so that the popover is placed for
  // the size it is taking, not for the one it leaves.
  if (!w->layout.decorations && w->asked_size)
    return commands::Size{w->asked_size->first * scale, w->asked_size->second * scale};
  if (GdkWindow* gdk = gtk_widget_get_window(w->window); gdk && gtk_widget_get_mapped(w->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return commands::Size{frame.width * scale, frame.height * scale};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return commands::Size{width * scale, height * scale};
}

std::expected<double, std::string> Shell::scale_factor(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

namespace {

// The frame in logical pixels, the work area in physical ones (as window positions are).
commands::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle frame{};
  gdk_monitor_get_geometry(monitor, &frame);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return {.frame = {frame.x, frame.y, frame.width, frame.height},
          .work_area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale}};
}

}  // namespace

std::vector<std::string> Shell::web_view_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<std::vector<commands::Monitor>, std::string> Shell::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("no display"));
  std::vector<commands::Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      out.push_back(monitor_of(monitor));
  }
  return out;
}

std::expected<std::optional<commands::Monitor>, std::string> Shell::current_monitor(
    std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::optional<commands::Monitor>();
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    // A window never shown has no GdkWindow yet (the popover before its first click): the
    // monitor is the one under the place it will be shown at.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<commands::Monitor>();
  return std::optional<commands::Monitor>(monitor_of(monitor));
}

std::expected<void, std::string> Shell::create_window(const commands::ReportsWindowLayout& layout) {
  if (auto opened = open(window_layout_of(layout)); !opened) return opened;
  // Its close goes ahead; its end returns the application to the accessory policy.
  (void)on_event(layout.label, [this](commands::WindowEvent event) {
    return commands::handle_reports_window_event(*this, event);
  });
  return set_theme(layout.label, layout.theme);
}

std::expected<void, std::string> Shell::set_activation_policy(commands::ActivationPolicy) {
  // A GTK window has its task-bar entry by its own hint (the popover sets it off, the reports
  // window keeps it), so the application as a whole has no policy to switch.
  return {};
}

std::expected<void, std::string> Shell::set_theme(std::string_view label,
                                                  std::optional<commands::Theme> theme) {
  const Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  // GTK3 has one such setting per process, so a theme set for one window applies to both; the
  // pages follow it through prefers-color-scheme.
  GtkSettings* settings = gtk_widget_get_settings(w->window);
  const gboolean dark =
      theme ? (*theme == commands::Theme::Dark ? TRUE : FALSE) : impl_->desktop_prefers_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  impl_->paint_page_backgrounds();
  return {};
}

std::expected<void, std::string> Shell::on_event(std::string_view label,
                                                 WindowEventHandler handler) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(window_not_found(label));
  w->handler = std::move(handler);
  return {};
}

}  // namespace lumenwick::shell::gtk
