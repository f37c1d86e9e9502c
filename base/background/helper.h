#pragma once

// The process-wide job scheduler and the flag that says whether recurring work runs in this
// process. Initialize creates and starts the scheduler once at start-up; it is never stopped.
//
//   if (auto status = background::Initialize(); !status) return status;
//   auto job = background::EnqueueCronJob("0 0 * * *", Cleanup);
//   auto refresh = background::EnqueueScheduledJob(std::chrono::minutes(15), RefreshSysinfo);
//   auto run = background::EnqueueCronJob(container.schedule, ExecuteRecurringContainer, id);

#include <chrono>
#include <string_view>
#include <utility>

#include "base/background/scheduler.h"

namespace skyvane::background {

// Creates the scheduler on the system clock and starts it. A second call is an error.
Status Initialize();

// The scheduler made by Initialize; null before it.
Scheduler* CronScheduler();

// True unless start-up selects running recurring containers outside the process. Written once
// at start, before any scheduling.
bool IsStandalone();
void SetStandalone(bool standalone);

// Schedules `job(args...)` on a five-field cron expression in local time; an invalid expression
// is the error.
template <class F, class... Args>
Result<ScheduledJob> EnqueueCronJob(std::string_view expression, F&& job, Args&&... args) {
  Scheduler* scheduler = CronScheduler();
  if (scheduler == nullptr) return Fail("job scheduler is not initialised");
  return scheduler->AddCronJob(expression, std::forward<F>(job), std::forward<Args>(args)...);
}

// Schedules `job` every `interval`, first one interval from now.
Result<ScheduledJob> EnqueueScheduledJob(std::chrono::nanoseconds interval, JobFunction job);

// Unschedules a job by its id; an id that is not scheduled is an error.
Status RemoveJob(JobId id);

}  // namespace skyvane::background
