#include "lib/sync/wait_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace skyvane::sync {
namespace {

TEST(WaitGroupTest, WaitReturnsAfterEveryDone) {
  WaitGroup group;
  std::atomic<int> finished = 0;
  std::vector<std::jthread> workers;
  group.Add(8);
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      DoneGuard done(group);
      ++finished;
    });
  }
  group.Wait();
  EXPECT_EQ(finished.load(), 8);
}

TEST(WaitGroupTest, SurplusDoneDoesNotReleaseLaterWaits) {
  WaitGroup group;
  group.Wait();  // nothing added: returns at once
  group.Done();  // ignored
  group.Add();
  std::atomic<bool> finished = false;
  std::jthread worker([&] {
    finished = true;
    group.Done();
  });
  group.Wait();
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace skyvane::sync
