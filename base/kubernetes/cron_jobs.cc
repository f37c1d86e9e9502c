/*
 * Builds the Kubernetes CronJob client for the namespace the control plane runs in. The API
 * server's host and port come from the configuration; the in-cluster config, the client and the
 * namespace are then loaded in that order. The first failure is logged and returned as its own
 * error.
 */
#include "base/kubernetes/cron_jobs.h"

#include "base/logging/logging.h"

namespace skyvane::kubernetes {

k8s::InCluster InClusterFrom(const config::Config& config) {
  return k8s::InCluster{.host = config.kubernetes.serviceHost,
                        .port = config.kubernetes.servicePort};
}

Result<k8s::CronJobClient> getCronJobsInterface(const k8s::InCluster& cluster) {
  auto config = k8s::LoadInClusterConfig(cluster);
  if (!config) {
    logging::Error("Failed to get kubernetes config", {{"error", config.error()}});
    return std::unexpected(config.error());
  }
  auto client = k8s::Client::New(std::move(*config));
  if (!client) {
    logging::Error("Failed to create clientset", {{"error", client.error()}});
    return std::unexpected(client.error());
  }
  // Read only after the client exists, so a config or client failure is reported before the
  // namespace is looked up.
  auto ns = k8s::ReadNamespace(cluster);
  if (!ns) {
    logging::Error("Failed to read namespace file", {{"error", ns.error()}});
    return std::unexpected(ns.error());
  }
  return client->CronJobs(std::move(*ns));
}

}  // namespace skyvane::kubernetes
