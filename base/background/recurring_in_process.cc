#include "base/background/recurring_in_process.h"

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
    return std::unexpected(job.error());
  }
  // A job the container still had (two enqueues racing, or one without a remove before it)
  // goes, so that it never runs twice per due time.
  auto [entry, added] = enqueuedRecurringContainer_.try_emplace(container.id, job->Id());
  if (!added) {
    (void)scheduler_.RemoveJob(entry->second);
    entry->second = job->Id();
  }
  return {};
}

// The entry goes with its job: a suspended container keeps none, so deleting it later finds
// nothing to remove and succeeds.
Status InProcessRecurringContainers::RemoveRecurringContainer(
    const database::RecurringContainer& container) {
  std::lock_guard lock(mu_);
  auto entry = enqueuedRecurringContainer_.find(container.id);
  if (entry == enqueuedRecurringContainer_.end()) return {};
  const JobId job = entry->second;
  enqueuedRecurringContainer_.erase(entry);
  return scheduler_.RemoveJob(job);
}

std::optional<JobId> InProcessRecurringContainers::JobOf(const std::string& containerId) const {
  std::lock_guard lock(mu_);
  auto entry = enqueuedRecurringContainer_.find(containerId);
  if (entry == enqueuedRecurringContainer_.end()) return std::nullopt;
  return entry->second;
}

}  // namespace skyvane::background
