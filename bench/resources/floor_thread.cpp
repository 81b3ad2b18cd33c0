// A floor that lives in the application's own process: preloaded into the application, this
// library starts the bare 50 ms loop of bench_floor_wake on a thread named "floor-wake" before
// the program's main runs. Its time on CPU beside the driver thread's, in the same process and
// the same seconds, tells what the loop's own work costs apart from what waking a thread of a
// large process costs the machine.
//
// It acts only in the program named by LUMENWICK_BENCH_FLOOR_THREAD, and takes itself (not the
// other preloads, libfaketime's) and that variable out of the environment, so that the processes
// the program starts (WebKit's) neither load it nor run a loop of their own.

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "bare_loop.h"

namespace {

// LD_PRELOAD without this library's own entry (its entries are parted by spaces or colons).
std::string other_preloads(const char* list) {
  std::string spaced = list == nullptr ? "" : list;
  for (char& c : spaced)
    if (c == ':') c = ' ';
  std::istringstream in(spaced);
  std::string entry, kept;
  while (in >> entry) {
    if (entry.find("bench_floor_thread") != std::string::npos) continue;
    kept += (kept.empty() ? "" : " ") + entry;
  }
  return kept;
}

void* wake_every_50_ms(void*) { lumenwick::bench::wake_every_50_ms_forever(); }

__attribute__((constructor)) void start_floor_thread() {
  const char* wanted = std::getenv("LUMENWICK_BENCH_FLOOR_THREAD");
  if (wanted == nullptr) return;
  std::error_code read, resolved;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", read);
  const auto target = std::filesystem::weakly_canonical(wanted, resolved);
  if (read || resolved || self != target) return;
  if (const std::string kept = other_preloads(std::getenv("LD_PRELOAD")); kept.empty()) {
    ::unsetenv("LD_PRELOAD");
  } else {
    ::setenv("LD_PRELOAD", kept.c_str(), 1);
  }
  ::unsetenv("LUMENWICK_BENCH_FLOOR_THREAD");
  pthread_t thread{};
  if (::pthread_create(&thread, nullptr, wake_every_50_ms, nullptr) != 0) return;
  ::pthread_setname_np(thread, "floor-wake");
  ::pthread_detach(thread);
}

}  // namespace
