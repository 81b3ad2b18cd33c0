#include "lumenwick/commands/run_time.h"

#include <algorithm>

namespace lumenwick::commands {

WorkerPool::WorkerPool(std::size_t workers, std::size_t most)
    : most_(std::max<std::size_t>({workers, most, 1})) {
  workers = std::max<std::size_t>(workers, 1);
  std::lock_guard lock(queue_->mutex);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) add_worker();
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    threads = std::move(threads_);
  }
  queue_->ready.notify_all();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    // Joining the worker that runs this destructor would wait for itself.
    if (t.get_id() == self) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkerPool::add_worker() {
  threads_.emplace_back([q = queue_] { work(q); });
}

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    if (queue_->idle < queue_->tasks.size() && threads_.size() < most_) add_worker();
  }
  queue_->ready.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& queue) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(queue->mutex);
      ++queue->idle;
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      --queue->idle;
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
