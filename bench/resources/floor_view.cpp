// The floor the application's figures are measured against: the least a WebKitGTK program that
// shows pages of its own can be. One web context with a persistent website data manager, a custom
// scheme registered secure that serves one static page from memory, and as many views as asked,
// each in its own GTK window.
//
//   bench_floor_view [--views N] [--show-first] [--tick] [--wake] [--countdown-title]
//                    [--on-signals]
//
// The first view stays hidden unless --show-first (as the popover does until it is clicked); the
// others are shown (as the reports window is). --tick rewrites a text of the first view once a
// second from the native side, as a countdown does. --wake runs the bare 50 ms loop of
// bench_floor_wake on a thread of this process, as the application holds its loop beside its
// views. --countdown-title (with --wake) has that loop also show a countdown in the status bar the
// least a program can: the label signal of a StatusNotifierItem on the session bus at every whole
// UTC second (the blinking glyph) and every half second (the countdown's own seconds, which fall
// in between), the tooltip's signal with the latter; no item is registered, nothing answers.
// --on-signals: SIGUSR1 shows the first view's window when it is hidden and hides it when it is
// shown (a click on the status-bar icon), and SIGUSR2 opens one more window of 1100 x 720 with a
// view of its own loading the page (the reports window), or closes the one it opened last.
// Once the first view has loaded and drawn (or, hidden, loaded) it writes "ready" and a line
// break to standard output.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bare_loop.h"

namespace {

constexpr const char* kScheme = "floor";

constexpr const char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title>
<style>body{font:14px sans-serif;margin:16px}h1{font-size:20px}</style></head>
<body><h1>Tonight</h1><p id="count">05:00</p><p>A static page served from memory.</p></body></html>
)";

struct Floor {
  WebKitWebContext* context = nullptr;
  std::vector<WebKitWebView*> views;
  std::vector<GtkWidget*> windows;
  GtkWidget* opened = nullptr;  // the window SIGUSR2 opened, while it is there
  bool show_first = false;
  bool announced = false;
  int seconds = 300;
};

Floor floor_state;

void announce() {
  if (floor_state.announced) return;
  floor_state.announced = true;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_drawn(GtkWidget*, cairo_t*, gpointer) {
  announce();
  return FALSE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || view != floor_state.views.front()) return;
  if (!floor_state.show_first) {
    announce();
    return;
  }
  // The next frame drawn after the load is the page's first paint.
  g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

gboolean tick(gpointer) {
  floor_state.seconds = floor_state.seconds > 0 ? floor_state.seconds - 1 : 300;
  char script[96];
  std::snprintf(script, sizeof script, "document.getElementById('count').textContent='%02d:%02d'",
                floor_state.seconds / 60, floor_state.seconds % 60);
  webkit_web_view_evaluate_javascript(floor_state.views.front(), script, -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean toggle_first(gpointer) {
  GtkWidget* window = floor_state.windows.front();
  if (gtk_widget_get_visible(window)) {
    gtk_widget_hide(window);
  } else {
    gtk_widget_show_all(window);
  }
  return G_SOURCE_CONTINUE;
}

gboolean open_or_close_second(gpointer) {
  if (floor_state.opened != nullptr) {
    gtk_widget_destroy(floor_state.opened);
    floor_state.opened = nullptr;
    return G_SOURCE_CONTINUE;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", floor_state.context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, (std::string(kScheme) + "://localhost/index.html").c_str());
  floor_state.opened = window;
  return G_SOURCE_CONTINUE;
}

void wake_every_50_ms() {
  ::pthread_setname_np(::pthread_self(), "floor-wake");
  lumenwick::bench::wake_every_50_ms_forever();
}

// The bare loop that also sets a countdown title at the title's own pace.
[[noreturn]] void wake_every_50_ms_with_title(GDBusConnection* bus) {
  ::pthread_setname_np(::pthread_self(), "floor-wake");
  long long last_half = -1;
  int left = 3600;
  lumenwick::bench::wake_every_50_ms_forever([&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long half = static_cast<long long>(now.tv_sec) * 2 + (now.tv_nsec >= 500'000'000);
    if (half == last_half) return;
    last_half = half;
    const bool countdown_second = half % 2 == 1;
    if (countdown_second) left = left > 0 ? left - 1 : 3600;
    char label[32];
    std::snprintf(label, sizeof label, "%s %02d:%02d",
                  now.tv_sec % 2 == 0 ? "\U0001F534" : "\u26AB", left / 60, left % 60);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                  "XAyatanaNewLabel", g_variant_new("(ss)", label, ""), nullptr);
    if (countdown_second) {
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierItem",
                                    "org.kde.StatusNotifierItem", "NewToolTip", nullptr, nullptr);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  int views = 1;
  bool ticking = false;
  bool waking = false;
  bool titled = false;
  bool on_signals = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc) {
      views = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--show-first") == 0) {
      floor_state.show_first = true;
    } else if (std::strcmp(argv[i], "--tick") == 0) {
      ticking = true;
    } else if (std::strcmp(argv[i], "--wake") == 0) {
      waking = true;
    } else if (std::strcmp(argv[i], "--countdown-title") == 0) {
      titled = true;
    } else if (std::strcmp(argv[i], "--on-signals") == 0) {
      on_signals = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--views N] [--show-first] [--tick] [--wake [--countdown-title]] "
                   "[--on-signals]\n",
                   argv[0]);
      return 2;
    }
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("bench_floor_view: cannot open the display\n", stderr);
    return 1;
  }

  const std::string base = std::string(g_get_user_cache_dir()) + "/lumenwick-bench-floor";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(),
                                      "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  floor_state.context = context;
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  for (int i = 0; i < views; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 360 : 960, i == 0 ? 520 : 720);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    floor_state.views.push_back(view);
    floor_state.windows.push_back(window);
    // Realized either way, as the application's windows are; only the shown ones are mapped.
    if (i > 0 || floor_state.show_first) {
      gtk_widget_show_all(window);
    } else {
      gtk_widget_show(GTK_WIDGET(view));
      gtk_widget_realize(window);
    }
    webkit_web_view_load_uri(view, (std::string(kScheme) + "://localhost/index.html").c_str());
  }
  if (ticking) g_timeout_add_seconds(1, tick, nullptr);
  if (on_signals) {
    g_unix_signal_add(SIGUSR1, toggle_first, nullptr);
    g_unix_signal_add(SIGUSR2, open_or_close_second, nullptr);
  }
  if (waking && titled) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      std::fputs("bench_floor_view: no session bus for the title\n", stderr);
      return 1;
    }
    std::thread(wake_every_50_ms_with_title, bus).detach();
  } else if (waking) {
    std::thread(wake_every_50_ms).detach();
  }
  gtk_main();
  return 0;
}
