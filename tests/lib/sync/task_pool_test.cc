#include "lib/sync/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace skyvane::sync {
namespace {

TEST(TaskPoolTest, RunsAtMostLimitTasksAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, done = 0;
  bool open = false;
  TaskPool pool(3, 16);
  for (int i = 0; i < 10; ++i) {
    pool.Submit([&] {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      ++done;
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == 3; });
    open = true;
    cv.notify_all();
  }
  pool.Wait();
  EXPECT_EQ(done, 10);
  EXPECT_EQ(most, 3);
}

TEST(TaskPoolTest, QueuedTasksStartInSubmissionOrder) {
  std::vector<int> order;
  TaskPool pool(1, 32);
  for (int i = 0; i < 20; ++i) pool.Submit([&order, i] { order.push_back(i); });
  pool.Wait();
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskPoolTest, ThrowingTaskDoesNotStopThePool) {
  std::atomic<int> ran = 0;
  TaskPool pool(2, 64);
  pool.Submit([] { throw std::runtime_error("boom"); });
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++ran; });
  pool.Wait();
  EXPECT_EQ(ran.load(), 5);
  pool.Submit([&] { ++ran; });  // usable after Wait
  pool.Wait();
  EXPECT_EQ(ran.load(), 6);
}

TEST(TaskPoolTest, DestructorFinishesQueuedTasks) {
  std::atomic<int> ran = 0;
  {
    TaskPool pool(2, 64);
    for (int i = 0; i < 50; ++i) pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace skyvane::sync
