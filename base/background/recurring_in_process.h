#pragma once

// Recurring containers as cron jobs of the process's own scheduler. The registry maps each
// container's id to its job; handlers and the start-up reach it at the same time, so every
// change of it, with the scheduler call that goes with it, happens under one lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // Brings the schedules in line with `stored`, every recurring container as stored now, after
  // another process changed some: a container that is new, resumed or has a new schedule is
  // scheduled, one that is gone or suspended is unscheduled, the others keep their jobs. A
  // schedule that failed once is not tried again until it changes.
  void Follow(const std::vector<database::RecurringContainer>& stored);

 private:
  struct Scheduled {
    JobId job;
    std::string schedule;
  };
  // Whether the container is scheduled by `schedule`, or `schedule` failed for it before.
  bool current(const database::RecurringContainer& container) const;

  Scheduler& scheduler_;
  RecurringContainerRuns& runs_;
  database::DbMap* shared_;
  mutable std::mutex mu_;
  std::map<std::string, Scheduled> enqueuedRecurringContainer_;
  std::map<std::string, std::string> unschedulable_;  // id to the schedule that failed
};

}  // namespace skyvane::background
