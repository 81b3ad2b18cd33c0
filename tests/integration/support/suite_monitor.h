#pragma once
// The one monitor a compositor's suite starts, as the application does: its diagnostics, the
// foreground watch it reports to and the receiver its events are read from, in order.

#include <memory>

#include "lumenwick/linux/linux_activity_monitor.h"
#include "lumenwick/platform/foreground_watch.h"
#include "lumenwick/platform/system_event.h"
#include "support/capturing_diagnostics.h"

namespace lumenwick::testing {

struct Watching {
  std::shared_ptr<CapturingDiagnostics> diagnostics = std::make_shared<CapturingDiagnostics>();
  platform::ForegroundWatch watch;
  platform::SystemEventReceiver receiver;
  std::unique_ptr<linux_impl::LinuxActivityMonitor> monitor;
};

}  // namespace lumenwick::testing
