#include "lumenwick/linux/x11_idle_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <utility>

namespace lumenwick::linux_impl {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreeDeleter {
  void operator()(void* p) const { XFree(p); }
};

}  // namespace

// One connection per call, used by the calling thread alone. Xlib's process-wide bookkeeping
// (the extension's list of displays among it) is locked: libX11 1.8 turns its thread support on
// when it is loaded.
std::optional<double> x11_idle_seconds(const std::optional<std::string>& display_name) {
  const std::unique_ptr<Display, DisplayCloser> display(
      XOpenDisplay(display_name ? display_name->c_str() : nullptr));
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  const std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info(XScreenSaverAllocInfo());
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) {
    return std::nullopt;
  }
  return static_cast<double>(info->idle) / 1000.0;  // milliseconds
}

platform::IdleProbe x11_idle_probe(std::optional<std::string> display_name) {
  if (!x11_idle_seconds(display_name)) return platform::IdleProbe();
  return platform::IdleProbe([name = std::move(display_name)] { return x11_idle_seconds(name); });
}

}  // namespace lumenwick::linux_impl
