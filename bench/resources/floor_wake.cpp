// The floor of idle CPU: a bare process that does nothing but wake every 50 ms, as the driver's
// loop does between its passes. Runs until it is ended.

#include "bare_loop.h"

int main() { lumenwick::bench::wake_every_50_ms_forever(); }
