#pragma once
// The source of system events and the reader of the frontmost application.

#include <optional>

#include "lumenwick/platform/system_event.h"

namespace lumenwick::platform {

// Watches the machine and sends one SystemEvent per observation on the channel it was started
// with. It never blocks.
//
// Threads: start is called once, on the main thread, by the start-up step, before any driver
// runs. An implementation observes on a thread of its own (the Linux monitor runs its own GLib
// main context there), so start returns at once; its observers only send on the channel, which
// any thread may do.
class ActivityMonitor {
 public:
  virtual ~ActivityMonitor() = default;
  // Takes over the sending end; from then on the monitor's callbacks send on clones of it.
  virtual void start(SystemEventSender sender) = 0;
};

// Answers the application that is frontmost now.
//
// Threads: any thread. start_driver_if_linked asks it on its caller's thread: the main thread at
// start-up, the pairing thread after a pairing. An X11 reader therefore uses a display connection
// of its own, never GTK's.
class FrontmostAppReader {
 public:
  virtual ~FrontmostAppReader() = default;
  // None when no application is in front or it has no identifier.
  virtual std::optional<ForegroundApp> frontmost_app() const = 0;
};

}  // namespace lumenwick::platform
