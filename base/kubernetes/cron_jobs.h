#pragma once

// The CronJob client of the namespace the control plane runs in, made afresh from the pod's
// in-cluster configuration for every use, so a rotated token is picked up.
//
//   auto cronJobs = kubernetes::getCronJobsInterface(kubernetes::InClusterFrom(config));
//   if (!cronJobs) return std::unexpected(cronJobs.error());   // already logged

#include "base/config/config.h"
#include "lib/error/error.h"
#include "lib/k8s/client.h"
#include "lib/k8s/in_cluster.h"

namespace skyvane::kubernetes {

// The pod's service-account directory and the API server from the configuration.
k8s::InCluster InClusterFrom(const config::Config& config);

// Logs each failure at error level ("Failed to get kubernetes config", "Failed to create
// clientset", "Failed to read namespace file") and returns it.
Result<k8s::CronJobClient> getCronJobsInterface(const k8s::InCluster& cluster);

}  // namespace skyvane::kubernetes
