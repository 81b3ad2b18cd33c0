// A tiny desktop client for the monitor's Wayland suites: one window that stays open until the
// program is ended.
//   lumenwick_test_window wayland APP_ID TITLE      a native Wayland toplevel (xdg-shell)
//   lumenwick_test_window x11 INSTANCE CLASS TITLE  an X11 window with that WM_CLASS (XWayland)
// It writes "ready" to descriptor 3, when that is open, once the window is shown.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

void say_ready() {
  if (::fcntl(3, F_GETFD) != -1) {
    (void)!::write(3, "ready\n", 6);
    ::close(3);
  }
}

// --- Wayland ---

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool ready = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* c = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {on_ping};

wl_buffer* make_buffer(wl_shm* shm, std::uint32_t colour) {
  const int stride = kWidth * 4;
  const int size = stride * kHeight;
  const int fd = ::memfd_create("lumenwick-test-window", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, size) != 0) return nullptr;
  void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  auto* p = static_cast<std::uint32_t*>(pixels);
  for (int i = 0; i < kWidth * kHeight; ++i) p[i] = colour;
  ::munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* c = static_cast<Client*>(data);
  xdg_surface_ack_configure(surface, serial);
  wl_surface_attach(c->surface, c->buffer, 0, 0);
  wl_surface_damage(c->surface, 0, 0, kWidth, kHeight);
  wl_surface_commit(c->surface);
  if (!c->ready) {
    c->ready = true;
    say_ready();
  }
}
const xdg_surface_listener kSurface = {on_surface_configure};

void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void on_toplevel_close(void*, xdg_toplevel*) {}
void on_toplevel_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void on_toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {on_toplevel_configure, on_toplevel_close,
                                         on_toplevel_bounds, on_toplevel_capabilities};

int run_wayland(const char* app_id, const char* title) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::perror("wl_display_connect");
    return 1;
  }
  Client c;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  wl_display_roundtrip(display);
  if (c.compositor == nullptr || c.shm == nullptr || c.wm_base == nullptr) {
    std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  xdg_wm_base_add_listener(c.wm_base, &kWmBase, &c);
  c.buffer = make_buffer(c.shm, 0xff3465a4);
  c.surface = wl_compositor_create_surface(c.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(c.wm_base, c.surface);
  xdg_surface_add_listener(surface, &kSurface, &c);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &c);
  xdg_toplevel_set_app_id(toplevel, app_id);
  xdg_toplevel_set_title(toplevel, title);
  wl_surface_commit(c.surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}

// --- X11 ---

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return a;
}

int run_x11(const std::string& instance, const std::string& klass, const std::string& title) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x) != 0) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t window = xcb_generate_id(x);
  const std::uint32_t values[] = {0xf57900,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string wm_class = instance + '\0' + klass + '\0';
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom(x, "_NET_WM_NAME"),
                      atom(x, "UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                      title.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_map_window(x, window);
  xcb_flush(x);
  bool ready = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
    const auto type = event->response_type & 0x7f;
    std::free(event);
    if (!ready && (type == XCB_MAP_NOTIFY || type == XCB_EXPOSE)) {
      ready = true;
      say_ready();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "wayland" && argc == 4) return run_wayland(argv[2], argv[3]);
  if (mode == "x11" && argc == 5) return run_x11(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: %s wayland APP_ID TITLE | x11 INSTANCE CLASS TITLE\n", argv[0]);
  return 2;
}
