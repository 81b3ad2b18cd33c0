#pragma once
// The main-thread executor: hands work from any thread to the GLib main loop, where GTK and
// WebKit may be used.

#include "lumenwick/commands/ports.h"

namespace lumenwick::shell::gtk {

// Threads: post from any thread; the work runs on the thread that runs the default GLib main
// context (the GTK main loop). Work still queued when the loop ends is dropped without running.
class MainThreadExecutor final : public commands::MainThread {
 public:
  // Remembers the calling thread as the main thread.
  MainThreadExecutor();

  void post(commands::Task work) override;

  // Whether the caller is the thread that made this executor.
  bool on_main_thread() const;
};

}  // namespace lumenwick::shell::gtk
