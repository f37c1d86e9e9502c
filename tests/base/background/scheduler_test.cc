#include "base/background/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/base/background/manual_clock.h"

namespace skyvane::background {
namespace {

using namespace std::chrono;
using testing::ManualClock;
using TimePoint = Clock::TimePoint;

TimePoint At(int day, int hour, int minute, int second = 0) {
  return sys_days{year{2024} / 3 / day} + hours{hour} + minutes{minute} + seconds{second};
}

// What the jobs did, in order; tests read it once the scheduler is gone and every run finished.
class RunLog {
 public:
  void Record(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    cv_.notify_all();
  }
  // Waits (bounded, so a broken scheduler fails instead of hanging) for `n` entries.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return entries_.size() >= n; });
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

std::string Show(TimePoint t) {
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%d %H:%M:%S", &tm);
  return text;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    setenv("TZ", "UTC0", 1);  // cron times below are UTC wall times
    tzset();
    clock_ = std::make_shared<ManualClock>(At(1, 10, 0));
    scheduler_ = std::make_unique<Scheduler>(clock_);
    ASSERT_TRUE(scheduler_->Start());
  }
  void TearDown() override {
    scheduler_.reset();
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Ends the scheduler, which waits for every run in flight, and answers what the jobs logged.
  std::vector<std::string> Finish() {
    scheduler_.reset();
    return log_.Entries();
  }
  JobFunction RecordTime(std::string name = "") {
    return [this, name] { log_.Record(name + Show(clock_->Now())); };
  }

  std::optional<std::string> savedZone_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<Scheduler> scheduler_;
  RunLog log_;
};

TEST_F(SchedulerTest, IntervalJobRunsOneIntervalAfterSchedulingThenEveryInterval) {
  ASSERT_TRUE(scheduler_->AddIntervalJob(minutes(15), RecordTime()));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 15));
  clock_->Set(At(1, 10, 14, 59));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 15));
  clock_->Set(At(1, 10, 15));
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 30));
  clock_->Set(At(1, 10, 30));
  ASSERT_TRUE(log_.WaitFor(2));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 45));
  EXPECT_EQ(Finish(), (std::vector<std::string>{"01 10:15:00", "01 10:30:00"}));
}

TEST_F(SchedulerTest, MissedIntervalRunsAreNotMadeUp) {
  ASSERT_TRUE(scheduler_->AddIntervalJob(minutes(15), RecordTime()));
  ASSERT_TRUE(clock_->NextWakeUp());
  clock_->Set(At(1, 11, 20));  // 10:15, 10:30, 10:45, 11:00 and 11:15 passed unseen
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 11, 30));  // keeps its rhythm
  EXPECT_EQ(Finish(), (std::vector<std::string>{"01 11:20:00"}));
}

TEST_F(SchedulerTest, CronJobRunsAtMatchingTimesWithItsArguments) {
  clock_->Set(At(1, 9, 59, 30));
  ASSERT_TRUE(scheduler_->AddCronJob("0 10 * * *", RecordTime("daily ")));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 0));
  clock_->Set(At(1, 10, 0));
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_EQ(clock_->NextWakeUp(), At(2, 10, 0));

  const auto record = [this](const std::string& id, int n) {
    log_.Record(id + " " + std::to_string(n));
  };
  ASSERT_TRUE(scheduler_->AddCronJob("*/5 * * * *", record, std::string("container-1"), 7));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 5));
  clock_->Set(At(1, 10, 5));
  ASSERT_TRUE(log_.WaitFor(2));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 10));
  EXPECT_EQ(Finish(), (std::vector<std::string>{"daily 01 10:00:00", "container-1 7"}));
}

TEST_F(SchedulerTest, RefusesInvalidJobs) {
  for (const char* expression : {"0 0 0 * * *", "@daily", "* * *", "61 * * * *"}) {
    EXPECT_FALSE(scheduler_->AddCronJob(expression, [] {})) << expression;
  }
  EXPECT_FALSE(scheduler_->AddCronJob("* * * * *", JobFunction()));
  EXPECT_FALSE(scheduler_->AddIntervalJob(seconds(0), [] {}));
  EXPECT_FALSE(scheduler_->AddIntervalJob(-minutes(1), [] {}));
  EXPECT_FALSE(scheduler_->AddIntervalJob(minutes(1), JobFunction()));
  EXPECT_EQ(clock_->NextWakeUp(), TimePoint::max());
}

TEST_F(SchedulerTest, RunsThatOutlastTheIntervalOverlap) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool release = false;
  ASSERT_TRUE(scheduler_->AddIntervalJob(minutes(1), [&] {
    std::unique_lock lock(mu);
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  }));
  ASSERT_TRUE(clock_->NextWakeUp());
  clock_->Set(At(1, 10, 1));
  ASSERT_TRUE(clock_->NextWakeUp());
  clock_->Set(At(1, 10, 2));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, seconds(10), [&] { return running == 2; }));
    release = true;
    cv.notify_all();
  }
  Finish();  // the runs use this test's locals
}

TEST_F(SchedulerTest, JobThatThrowsStaysScheduledAndDisturbsNothing) {
  std::atomic<int> attempts = 0;
  auto failing = scheduler_->AddIntervalJob(minutes(1), [&] {
    ++attempts;
    log_.Record("attempt");
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(failing);
  ASSERT_TRUE(scheduler_->AddIntervalJob(minutes(1), RecordTime("other ")));
  for (int minute = 1; minute <= 2; ++minute) {
    ASSERT_TRUE(clock_->NextWakeUp());
    clock_->Set(At(1, 10, minute));
    ASSERT_TRUE(log_.WaitFor(2 * minute));
  }
  EXPECT_TRUE(scheduler_->RemoveJob(failing->Id()));
  Finish();
  EXPECT_EQ(attempts.load(), 2);
}

TEST_F(SchedulerTest, RemovedJobNoLongerRunsAndCannotBeRemovedTwice) {
  auto removed = scheduler_->AddIntervalJob(minutes(5), RecordTime("removed "));
  auto kept = scheduler_->AddIntervalJob(minutes(10), RecordTime("kept "));
  ASSERT_TRUE(removed && kept);
  EXPECT_NE(removed->Id(), kept->Id());
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 5));
  ASSERT_TRUE(scheduler_->RemoveJob(removed->Id()));
  EXPECT_EQ(clock_->NextWakeUp(), At(1, 10, 10));
  clock_->Set(At(1, 10, 10));
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_FALSE(scheduler_->RemoveJob(removed->Id()));
  EXPECT_FALSE(scheduler_->RemoveJob(kept->Id() + 100));
  ASSERT_TRUE(scheduler_->RemoveJob(kept->Id()));
  EXPECT_EQ(clock_->NextWakeUp(), TimePoint::max());
  EXPECT_EQ(Finish(), (std::vector<std::string>{"kept 01 10:10:00"}));
}

TEST_F(SchedulerTest, SchedulingAndRemovalFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto job = i % 2 ? scheduler_->AddIntervalJob(minutes(1 + i), [] {})
                         : scheduler_->AddCronJob("*/2 * * * *", [] {});
        if (!job || !scheduler_->RemoveJob(job->Id())) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(clock_->NextWakeUp(), TimePoint::max());
}

TEST_F(SchedulerTest, CronJobThatNeverMatchesStaysIdle) {
  auto job = scheduler_->AddCronJob("0 0 30 2 *", RecordTime());
  ASSERT_TRUE(job);
  EXPECT_EQ(clock_->NextWakeUp(), TimePoint::max());
  EXPECT_TRUE(scheduler_->RemoveJob(job->Id()));
}

}  // namespace
}  // namespace skyvane::background
