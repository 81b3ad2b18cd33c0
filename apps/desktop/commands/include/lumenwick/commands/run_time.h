#pragma once
// The run time the command bodies run on: worker threads over one queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lumenwick/commands/ports.h"

namespace lumenwick::commands {

// Threads: any thread spawns. Each task runs on one worker from start to end; a task that throws
// ends there and the worker goes on. A body that waits on the service keeps its worker for the
// whole exchange, so a task that arrives while every worker is busy gets a new one (up to `most`
// in all): a few stalled exchanges never hold back a quick command. Destruction lets the queued
// tasks run, then joins. A task may hold the last reference to its own pool (a command's context
// holds the run time): the pool then ends on that worker, which is not joined but leaves once the
// queue is empty.
class WorkerPool final : public RunTime {
 public:
  explicit WorkerPool(std::size_t workers = 4, std::size_t most = 16);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Task task) override;

 private:
  // What the workers share, kept alive by each of them beyond the pool itself.
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    std::size_t idle = 0;  // workers waiting for a task
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);
  void add_worker();  // with the queue's mutex held

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::size_t most_;
  std::vector<std::thread> threads_;  // guarded by the queue's mutex
};

}  // namespace lumenwick::commands
