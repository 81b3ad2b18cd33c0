// The floor's bare loop: wakes every 50 ms and does nothing else, for ever. One definition for
// every floor that runs it (a process of its own, a thread beside a view, a thread preloaded into
// the application), so that all of them measure the same wake-up.
#pragma once

#include <time.h>

namespace lumenwick::bench {

// `after_each_wake` runs after every wake-up; a floor that must also do a little work does it
// there, on the same wake-ups.
template <class AfterEachWake>
[[noreturn]] void wake_every_50_ms_forever(AfterEachWake after_each_wake) {
  const timespec pause{0, 50'000'000};
  for (;;) {
    timespec left{};
    (void)::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &left);
    after_each_wake();
  }
}

[[noreturn]] inline void wake_every_50_ms_forever() {
  wake_every_50_ms_forever([] {});
}

}  // namespace lumenwick::bench
