#include "lumenwick/commands/run_time.h"

namespace lumenwick::commands {

WorkerPool::WorkerPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([q = queue_] { work(q); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    // Joining the worker that runs this destructor would wait for itself.
    if (t.get_id() == self) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& queue) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    try {
      task();
      task = nullptr;  // what the task holds ends here, on this worker, inside the guard
    } catch (...) {
      // A task's failure is its own; the worker serves the next one.
    }
  }
}

}  // namespace lumenwick::commands
