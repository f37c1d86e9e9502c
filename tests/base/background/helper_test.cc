/*
 * Drives the process-wide background scheduler through its whole life in one test. Calls fail
 * before Initialize, and a second Initialize fails. A six-field cron spec is refused, while plain,
 * interval and argument-taking jobs are accepted. A job can be removed only once, and the
 * standalone flag toggles.
 */
#include "base/background/helper.h"

#include <gtest/gtest.h>

namespace skyvane::background {
namespace {

using namespace std::chrono;

// One test: the process-wide scheduler can be created only once per process.
TEST(BackgroundHelperTest, ProcessSchedulerLifecycle) {
  EXPECT_FALSE(EnqueueScheduledJob(hours(1), [] {}));  // not initialised yet
  EXPECT_FALSE(RemoveJob(1));

  ASSERT_TRUE(Initialize());
  ASSERT_NE(CronScheduler(), nullptr);
  EXPECT_FALSE(Initialize());

  auto sixFields = EnqueueCronJob("0 0 0 * * *", [] {});
  ASSERT_FALSE(sixFields);
  EXPECT_NE(sixFields.error().Text().find("expected exactly 5 fields"), std::string::npos);

  auto cleanup = EnqueueCronJob("0 0 * * *", [] {});
  auto refresh = EnqueueScheduledJob(minutes(15), [] {});
  auto container = EnqueueCronJob(
      "*/10 * * * *", [](const std::string&) {}, std::string("id"));
  ASSERT_TRUE(cleanup && refresh && container);
  EXPECT_TRUE(RemoveJob(container->Id()));
  EXPECT_FALSE(RemoveJob(container->Id()));

  EXPECT_TRUE(IsStandalone());
  SetStandalone(false);
  EXPECT_FALSE(IsStandalone());
  // Set back to true, the value seen above, so the flag leaves the process as the test found it.
  SetStandalone(true);
}

}  // namespace
}  // namespace skyvane::background
