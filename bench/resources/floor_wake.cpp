// The floor of idle CPU: a bare process that does nothing but wake every 50 ms, as the driver's
// loop does between its passes. Runs until it is ended.

#include <time.h>

int main() {
  const timespec pause{0, 50'000'000};
  for (;;) {
    timespec left{};
    (void)::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &left);
  }
}
