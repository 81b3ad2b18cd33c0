#include "lumenwick/commands/run_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>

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
