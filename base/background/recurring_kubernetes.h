#pragma once

// Recurring containers as Kubernetes CronJobs in the control plane's own namespace; each pod
// runs the recurring-container job, which carries out one run. Kubernetes keeps the schedules,
// so nothing is registered here, and CronJobs outlive a restart of the process.
//
//   KubernetesRecurringContainers cronJobs(config, kubernetes::InClusterFrom(config));

#include "base/background/recurring_container.h"
#include "base/config/config.h"
#include "lib/k8s/in_cluster.h"

namespace skyvane::background {

class KubernetesRecurringContainers : public RecurringContainerScheduling {
 public:
  // `config` outlives this object; the job's settings are read from it whenever a CronJob is
  // built.
  KubernetesRecurringContainers(const config::Config& config, k8s::InCluster cluster)
      : config_(config), cluster_(std::move(cluster)) {}

  // Creates the container's CronJob; one it already has (left from an earlier start of the
  // process) is replaced by the one built now.
  Status EnqueueRecurringContainer(const database::RecurringContainer& container) override;
  // Deletes the container's CronJob; a CronJob that does not exist counts as deleted.
  Status RemoveRecurringContainer(const database::RecurringContainer& container) override;

 private:
  const config::Config& config_;
  k8s::InCluster cluster_;
};

}  // namespace skyvane::background
