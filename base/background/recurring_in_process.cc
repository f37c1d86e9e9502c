/*
 * Keeps two maps under mu_: one from container id to its scheduler job and schedule, and one of
 * the schedules that failed. Enqueue adds a cron job that first claims the due run on the shared
 * database, if there is one, and then executes it. Remove drops the entry and then the job. Follow
 * compares the stored containers with these maps through current() and enqueues or removes only
 * the containers that differ.
 */
#include "base/background/recurring_in_process.h"

#include <set>

#include "base/background/shared_jobs.h"
#include "base/logging/logging.h"

namespace skyvane::background {

Status InProcessRecurringContainers::EnqueueRecurringContainer(
    const database::RecurringContainer& container) {
  std::lock_guard lock(mu_);
  auto job = scheduler_.AddCronJob(
      container.schedule,
      [&runs = runs_, shared = shared_](const std::string& id) {
        if (shared && !TakeScheduledRun(*shared, "recurring:" + id)) return;
        runs.ExecuteRecurringContainer(id);
      },
      container.id);
  if (!job) {
    logging::Error("Failed to enqueue cron job", {{"error", job.error()}});
    // Remembering the failed schedule lets Follow pass over this container until its schedule
    // changes, so a bad schedule is not retried on every notice.
    unschedulable_[container.id] = container.schedule;
    return std::unexpected(job.error());
  }
  // A job the container still had (two enqueues racing, or one without a remove before it)
  // goes, so that it never runs twice per due time.
  const Scheduled scheduled{job->Id(), container.schedule};
  auto [entry, added] = enqueuedRecurringContainer_.try_emplace(container.id, scheduled);
  // The new job already exists at this point and the old one is removed after it, so the container
  // is never left without a job in between; the status of that removal is ignored.
  if (!added) {
    (void)scheduler_.RemoveJob(entry->second.job);
    entry->second = scheduled;
  }
  unschedulable_.erase(container.id);
  return {};
}

// The entry goes with its job: a suspended container keeps none, so deleting it later finds
// nothing to remove and succeeds.
Status InProcessRecurringContainers::RemoveRecurringContainer(
    const database::RecurringContainer& container) {
  std::lock_guard lock(mu_);
  auto entry = enqueuedRecurringContainer_.find(container.id);
  if (entry == enqueuedRecurringContainer_.end()) return {};
  const JobId job = entry->second.job;
  enqueuedRecurringContainer_.erase(entry);
  return scheduler_.RemoveJob(job);
}

std::optional<JobId> InProcessRecurringContainers::JobOf(const std::string& containerId) const {
  std::lock_guard lock(mu_);
  auto entry = enqueuedRecurringContainer_.find(containerId);
  if (entry == enqueuedRecurringContainer_.end()) return std::nullopt;
  return entry->second.job;
}

bool InProcessRecurringContainers::current(const database::RecurringContainer& container) const {
  std::lock_guard lock(mu_);
  auto entry = enqueuedRecurringContainer_.find(container.id);
  if (entry != enqueuedRecurringContainer_.end())
    return entry->second.schedule == container.schedule;
  auto failed = unschedulable_.find(container.id);
  return failed != unschedulable_.end() && failed->second == container.schedule;
}

void InProcessRecurringContainers::Follow(const std::vector<database::RecurringContainer>& stored) {
  std::set<std::string> active;
  for (const database::RecurringContainer& container : stored) {
    if (container.suspended) continue;
    active.insert(container.id);
    // current() and Enqueue each lock the non-recursive mu_ themselves, so this loop must not hold
    // it.
    if (current(container)) continue;
    if (Status enqueued = EnqueueRecurringContainer(container); !enqueued) {
      logging::Error("Failed to enqueue recurring container",
                     {{"containerId", container.id}, {"error", enqueued.error()}});
    }
  }
  // Ids are collected under the lock and removed only after it is released, because
  // RemoveRecurringContainer takes the same mutex.
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, scheduled] : enqueuedRecurringContainer_) {
      if (!active.contains(id)) gone.push_back(id);
    }
  }
  for (const std::string& id : gone) {
    // Remove looks up only the id, so a container with just its id set is enough.
    database::RecurringContainer container;
    container.id = id;
    if (Status removed = RemoveRecurringContainer(container); !removed) {
      logging::Warn("Failed to remove recurring container",
                    {{"containerId", id}, {"error", removed.error()}});
    }
  }
}

}  // namespace skyvane::background
