#include "base/background/helper.h"

#include <atomic>
#include <memory>

namespace skyvane::background {

namespace {

// Set once by Initialize and deliberately never destroyed: the scheduler lives as long as the
// process, and running jobs end with it rather than holding up its exit.
std::atomic<Scheduler*> processScheduler{nullptr};
std::atomic<bool> standaloneFlag{true};

}  // namespace

Status Initialize() {
  auto scheduler = std::make_unique<Scheduler>(SystemClock());
  Scheduler* expected = nullptr;
  if (!processScheduler.compare_exchange_strong(expected, scheduler.get())) {
    return Fail("job scheduler is already initialised");
  }
  Scheduler* started = scheduler.release();
  return started->Start();
}

Scheduler* CronScheduler() { return processScheduler.load(); }

bool IsStandalone() { return standaloneFlag.load(); }

void SetStandalone(bool standalone) { standaloneFlag.store(standalone); }

Result<ScheduledJob> EnqueueScheduledJob(std::chrono::nanoseconds interval, JobFunction job) {
  Scheduler* scheduler = CronScheduler();
  if (scheduler == nullptr) return Fail("job scheduler is not initialised");
  return scheduler->AddIntervalJob(interval, std::move(job));
}

Status RemoveJob(JobId id) {
  Scheduler* scheduler = CronScheduler();
  if (scheduler == nullptr) return Fail("job scheduler is not initialised");
  return scheduler->RemoveJob(id);
}

}  // namespace skyvane::background
