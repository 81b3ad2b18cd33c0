// The floor's bare loop: wakes every 50 ms and does nothing else, for ever. One definition for
// every floor that runs it (a process of its own, a thread beside a view, a thread preloaded into
// the application), so that all of them measure the same wake-up.
#pragma once

#include <time.h>

namespace lumenwick::bench {

[[noreturn]] inline void wake_every_50_ms_forever() {
  const timespec pause{0, 50'000'000};
  for (;;) {
    timespec left{};
    (void)::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &left);
  }
}

}  // namespace lumenwick::bench
