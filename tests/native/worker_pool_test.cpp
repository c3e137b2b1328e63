// The async runtime: a blocked task holds nobody up, queued work is done
// before the pool goes, idle workers leave.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "../../shell/worker_pool.hpp"

TEST(WorkerPool, ABlockedTaskDoesNotHoldUpTheNext) {
  shell::WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  ASSERT_TRUE(pool.submit([released] { released.wait(); }));
  ASSERT_TRUE(pool.submit([&] { second_ran.set_value(); }));
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPool, QueuedTasksRunBeforeThePoolGoesAndIdleWorkersLeave) {
  std::atomic<int> done{0};
  {
    shell::WorkerPool pool(2);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.submit([&] { ++done; }));
    EXPECT_LE(pool.workers(), 2u);
  }
  EXPECT_EQ(done, 200);

  shell::WorkerPool quick(4, std::chrono::milliseconds(50));
  ASSERT_TRUE(quick.submit([] {}));
  for (int i = 0; i < 100 && quick.workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(quick.workers(), 0u);
}

TEST(WorkerPool, DetachedTasksRun) {
  std::promise<int> p;
  ASSERT_TRUE(shell::spawn_detached([&] { p.set_value(42); }));
  EXPECT_EQ(p.get_future().get(), 42);
}
