/*
 * Maps enqueue and remove onto creating, replacing and deleting the container's CronJob, getting a
 * fresh CronJob client from the cluster on every call; a client that cannot be had is logged and
 * returned as the error.
 */
#include "base/background/recurring_kubernetes.h"

#include "base/kubernetes/cron_job.h"
#include "base/kubernetes/cron_jobs.h"
#include "base/logging/logging.h"

namespace skyvane::background {
namespace {

Result<k8s::CronJobClient> cronJobsOf(const k8s::InCluster& cluster) {
  auto cronJobs = kubernetes::getCronJobsInterface(cluster);
  if (!cronJobs) {
    logging::Error("Failed to get kubernetes clientset", {{"error", cronJobs.error()}});
  }
  return cronJobs;
}

}  // namespace

Status KubernetesRecurringContainers::EnqueueRecurringContainer(
    const database::RecurringContainer& container) {
  auto cronJobs = cronJobsOf(cluster_);
  if (!cronJobs) return std::unexpected(cronJobs.error());
  const std::string document = kubernetes::BuildCronJob(container, cronJobs->Namespace(),
                                                        kubernetes::JobSettingsFrom(config_));
  // Create is tried first and Replace is used only when the CronJob already exists, under the same
  // name that Delete uses; any other creation error is returned as is.
  Status created = cronJobs->Create(document);
  // Every start schedules the stored containers again, and their CronJobs are still there.
  if (!created && k8s::IsAlreadyExists(created.error())) {
    return cronJobs->Replace(kubernetes::getName(container), document);
  }
  return created;
}

Status KubernetesRecurringContainers::RemoveRecurringContainer(
    const database::RecurringContainer& container) {
  auto cronJobs = cronJobsOf(cluster_);
  if (!cronJobs) return std::unexpected(cronJobs.error());
  // A suspended container has no CronJob: it went at suspension.
  Status deleted = cronJobs->Delete(kubernetes::getName(container));
  // Not-found counts as success, so removing twice or removing a container that has no CronJob
  // does not fail.
  if (!deleted && k8s::IsNotFound(deleted.error())) return {};
  return deleted;
}

}  // namespace skyvane::background
