#pragma once

// The CronJob that runs a recurring container on Kubernetes: its pod runs the recurring-container
// job image once per due time, which carries out one run against the same database. The job gets
// the control plane's database, logging and ntfy settings; the two that carry credentials
// (DATABASE_URL, NTFY_PASSWORD) only by reference to a Secret, never as values in the CronJob.
//
//   const std::string document = kubernetes::BuildCronJob(container, ns, JobSettingsFrom(config));

#include <string>

#include "base/config/config.h"
#include "base/database/models_recurring.h"

namespace skyvane::kubernetes {

// The Secret keys that carry the credentials; the deployment fills the Secret.
inline constexpr const char* DatabaseUrlKey = "database-url";
inline constexpr const char* NtfyPasswordKey = "ntfy-password";

// What the CronJob takes from the control plane's settings, read when it is built.
struct JobSettings {
  std::string registry;         // CONTAINER_REGISTRY
  std::string secretName;       // KUBERNETES_SECRET_NAME
  std::string imagePullSecret;  // IMAGE_PULL_SECRET; empty: none
  std::string env;              // ENV
  std::string logLevel;         // LOG_LEVEL
  std::string ntfyServer;
  std::string ntfyUser;
  std::string ntfyTopic;
};

JobSettings JobSettingsFrom(const config::Config& config);

// The Kubernetes object name of a recurring container: its id in lower case.
std::string getName(const database::RecurringContainer& container);

// "<registry>/skyvane/skyvane-server/recurring-container-job:latest".
std::string JobImage(const std::string& registry);

// The batch/v1 CronJob document of the recurring container in namespace `ns`.
std::string BuildCronJob(const database::RecurringContainer& container, const std::string& ns,
                         const JobSettings& settings);

}  // namespace skyvane::kubernetes
