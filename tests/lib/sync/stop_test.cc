#include "lib/sync/stop.h"

#include <gtest/gtest.h>

#include <thread>

namespace skyvane::sync {
namespace {

using namespace std::chrono_literals;

TEST(SleepTest, StopCutsTheSleepShort) {
  std::stop_source stop;
  bool slept = true;
  {
    std::jthread sleeper([&] { slept = SleepFor(24h, stop.get_token()); });
    stop.request_stop();
  }
  EXPECT_FALSE(slept);
  EXPECT_FALSE(SleepFor(24h, stop.get_token()));
}

TEST(SleepTest, ReachedDeadlineAnswersTrue) {
  EXPECT_TRUE(SleepFor(1ms, std::stop_token{}));
  EXPECT_TRUE(SleepUntil(std::chrono::system_clock::now() - 1h, std::stop_source{}.get_token()));
}

}  // namespace
}  // namespace skyvane::sync
