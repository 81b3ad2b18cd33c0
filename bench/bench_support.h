#pragma once
// What the benchmark programs share: a reporter that keeps the medians, a count of the C++ heap
// (live bytes and their peak) through replaced global allocation functions, a timed loop that
// frees the previous result outside the timing, and a temporary directory. Include it from one
// source file per program only (it defines the global allocation functions).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace bench_support {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- the heap count --------------------------------------------------------------------------

inline std::atomic<std::int64_t> live_bytes{0};
inline std::atomic<std::int64_t> peak_bytes{0};

inline void count_alloc(void* p) {
  if (p == nullptr) return;
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

inline void count_free(void* p) {
  if (p != nullptr) live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

// The peak of live C++ heap bytes above what was live when the measurement began.
class HeapPeak {
 public:
  HeapPeak() : base_(live_bytes.load()) { peak_bytes.store(base_); }
  std::int64_t bytes() const { return peak_bytes.load() - base_; }

 private:
  std::int64_t base_;
};

// ---- medians ---------------------------------------------------------------------------------

// Keeps the console output and remembers each benchmark's median real and CPU time (ms).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  struct Median {
    double real = 0;
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const Median* find(const std::string& name) const {
    const auto it = medians.find(name);
    return it == medians.end() ? nullptr : &it->second;
  }

  std::map<std::string, Median> medians;
};

// Runs `make` once per iteration into `result`; the previous result is dropped while the timer
// is paused, so freeing it is not measured.
template <class T, class Make>
void measure(benchmark::State& state, T& result, Make make) {
  for (auto _ : state) {
    state.PauseTiming();
    result = T{};
    state.ResumeTiming();
    result = make();
    benchmark::ClobberMemory();
  }
  result = T{};  // the timer stopped with the loop
}

// A fresh directory under /tmp, removed by the caller.
inline std::filesystem::path make_temp_dir(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) die("cannot create a temporary directory");
  return pattern;
}

}  // namespace bench_support

// The replaced global allocation functions: every C++ allocation of the program is counted.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  bench_support::count_alloc(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  bench_support::count_alloc(p);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  bench_support::count_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
