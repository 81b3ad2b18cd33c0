// Preloaded into the application by the end-to-end suite, in front of libfaketime: it moves the
// sleep-including clock (CLOCK_BOOTTIME) forward by the seconds written in the file that
// LUMENWICK_E2E_SLEPT_FILE names, while the awake clock keeps running as it does. Together with a
// jump of the wall clock by the same amount, a night of sleep then looks as it does on a real
// machine: the wall and the sleep-including clock moved, the awake clock did not.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static long long slept_seconds(void) {
  const char* path = getenv("LUMENWICK_E2E_SLEPT_FILE");
  if (path == NULL) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  return strtoll(text, NULL, 10);
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  static clock_gettime_fn next = NULL;
  if (next == NULL) next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  const int rc = next(clock, ts);
  if (rc == 0 && ts != NULL && (clock == CLOCK_BOOTTIME || clock == CLOCK_BOOTTIME_ALARM)) {
    ts->tv_sec += slept_seconds();
  }
  return rc;
}
