#pragma once

// Recurring containers as cron jobs of the process's own scheduler. The registry maps each
// container's id to its job; handlers and the start-up reach it at the same time, so every
// change of it, with the scheduler call that goes with it, happens under one lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/background/recurring_container.h"
#include "base/background/recurring_runs.h"
#include "base/background/scheduler.h"

namespace skyvane::background {

class InProcessRecurringContainers : public RecurringContainerScheduling {
 public:
  // All outlive this object. With `shared`, a due run goes to the one process of those on that
  // database that claims it first (TakeScheduledRun); without, every due run is this process's.
  InProcessRecurringContainers(Scheduler& scheduler, RecurringContainerRuns& runs,
                               database::DbMap* shared = nullptr)
      : scheduler_(scheduler), runs_(runs), shared_(shared) {}

  Status EnqueueRecurringContainer(const database::RecurringContainer& container) override;
  Status RemoveRecurringContainer(const database::RecurringContainer& container) override;

  // The job the container has, if any.
  std::optional<JobId> JobOf(const std::string& containerId) const;

 private:
  Scheduler& scheduler_;
  RecurringContainerRuns& runs_;
  database::DbMap* shared_;
  mutable std::mutex mu_;
  std::map<std::string, JobId> enqueuedRecurringContainer_;
};

}  // namespace skyvane::background
