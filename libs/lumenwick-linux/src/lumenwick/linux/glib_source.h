#pragma once
// What the Linux layer's GLib callbacks share: a source attached to a main context, destroyed
// (detached, then released) when its holder goes, and the guard around every body that a C
// caller runs, which must not unwind into GLib.

#include <glib.h>

namespace lumenwick::linux_impl {

// Deleter for std::unique_ptr<GSource, SourceDestroy>.
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};

// Runs `body`, dropping whatever it throws: the callbacks are called from C.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace lumenwick::linux_impl
