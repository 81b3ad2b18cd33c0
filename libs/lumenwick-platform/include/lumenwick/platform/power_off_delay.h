#pragma once
// Holding the system's power-off back for a moment, so that what the driver does when power-off
// is announced (the "agent_stopped" row and one last upload of pending events, at most about 2 s)
// can run before the machine goes down. On Linux a hold is a logind delay inhibitor for
// "shutdown" (the descriptor that Inhibit answers): while one is kept, logind announces the
// power-off (PrepareForShutdown) and waits for it to be released, up to its own limit.

#include <memory>

namespace lumenwick::platform {

// Threads: the driver thread only. Each driver run takes a hold when its loop starts and drops it
// once it has handled a power-off event, or when its loop ends; a hold is dropped on the thread
// that took it. Holds are independent of each other, so a run that ends never releases the hold
// of the run after it.
class PowerOffDelay {
 public:
  // One hold on power-off, released when it goes away.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~PowerOffDelay() = default;
  // Asks the system to wait for us at its next power-off. None when the system refuses (the
  // implementation reports why through its own diagnostics): power-off then simply does not wait.
  virtual std::unique_ptr<Hold> take() = 0;
};

}  // namespace lumenwick::platform
