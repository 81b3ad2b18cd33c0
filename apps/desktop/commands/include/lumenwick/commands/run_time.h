#pragma once
// The run time the command bodies run on: a fixed set of worker threads over one queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lumenwick/commands/ports.h"

namespace lumenwick::commands {

// Threads: any thread spawns. Each task runs on one worker from start to end; a task that throws
// ends there and the worker goes on. Destruction lets the queued tasks run, then joins.
class WorkerPool final : public RunTime {
 public:
  explicit WorkerPool(std::size_t workers = 4);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Task task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumenwick::commands
