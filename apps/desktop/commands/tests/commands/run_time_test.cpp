#include "lumenwick/commands/run_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;

// Says when the task that holds it is gone.
struct Gone {
  std::promise<void> said;
  ~Gone() { said.set_value(); }
};

TEST(WorkerPool, QueuedTasksRunBeforeTheDestructorReturnsAndAThrowingTaskEndsAlone) {
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(2);
    pool.spawn([] { throw std::runtime_error("the task failed"); });
    for (int i = 0; i < 20; ++i) pool.spawn([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(WorkerPool, BusyWorkersDoNotHoldBackANewTaskUpToTheMostWorkers) {
  struct Case {
    std::size_t workers, most;
    int blocked;       // tasks that wait until the test lets them go
    bool quick_runs;   // a task spawned after them runs while they wait
    int most_at_once;  // the most tasks seen running at once
  };
  for (const auto& c : {Case{1, 3, 2, true, 3}, Case{2, 2, 2, false, 2}, Case{1, 1, 1, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " of " << c.most << ", " << c.blocked);
    std::atomic<int> running = 0;
    std::atomic<int> peak = 0;
    std::latch release(1);
    std::promise<void> quick;
    auto quick_ran = quick.get_future();
    {
      WorkerPool pool(c.workers, c.most);
      const auto counted = [&](auto body) {
        return [&, body] {
          const int now = ++running;
          for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
          }
          body();
          --running;
        };
      };
      for (int i = 0; i < c.blocked; ++i) pool.spawn(counted([&] { release.wait(); }));
      // The late task holds on too, so every task that can run at once is seen running at once:
      // a worker that took a blocked task may count itself in after the late one has begun.
      pool.spawn(counted([&] {
        quick.set_value();
        release.wait();
      }));
      EXPECT_EQ(quick_ran.wait_for(c.quick_runs ? 10s : 300ms) == std::future_status::ready,
                c.quick_runs);
      for (int i = 0; c.quick_runs && i < 10'000 && running.load() < c.most_at_once; ++i) {
        std::this_thread::sleep_for(1ms);
      }
      release.count_down();
    }
    EXPECT_EQ(quick_ran.wait_for(0s), std::future_status::ready) << "it ran before the end";
    EXPECT_EQ(peak.load(), c.most_at_once);
  }
}

TEST(WorkerPool, ATaskHoldingTheLastReferenceEndsThePoolOnItsOwnWorker) {
  // A command's context holds the run time; when everything else let go first, the pool ends on
  // the worker that finishes that task. It must not wait for itself.
  auto pool = std::make_shared<WorkerPool>(2);
  std::latch released(1);
  auto gone = std::make_shared<Gone>();
  auto future = gone->said.get_future();
  std::weak_ptr<WorkerPool> watch = pool;
  pool->spawn([&released, held = pool, gone = std::move(gone)]() mutable {
    released.wait();
    (void)held;
  });
  pool.reset();
  released.count_down();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // The task's captures are destroyed together, so once one of them is gone the pool follows
  // on the same worker.
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace lumenwick::commands
