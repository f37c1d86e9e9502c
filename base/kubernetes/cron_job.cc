/*
 * Builds the Kubernetes batch/v1 CronJob manifest for one recurring container as JSON text.
 * BuildCronJob nests the job spec, podSpec and environment under jobTemplate, taking values from
 * JobSettings, which JobSettingsFrom copies out of the configuration. ordered_json keeps keys in
 * insertion order, so the dumped text follows the order written here.
 */
#include "base/kubernetes/cron_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/kubernetes/pull_secret.h"

namespace skyvane::kubernetes {
namespace {

using Json = nlohmann::ordered_json;

// A plain environment variable whose value is written into the manifest itself.
Json literal(const char* name, const std::string& value) {
  return Json{{"name", name}, {"value", value}};
}

// The container sees the Secret's value under `name`. The ntfy password is optional: without
// ntfy the deployment need not put it in the Secret, and a missing required key would keep the
// pod from starting.
Json fromSecret(const char* name, const std::string& secret, const char* key, bool optional) {
  Json ref{{"name", secret}, {"key", key}};
  if (optional) ref["optional"] = true;
  return Json{{"name", name}, {"valueFrom", {{"secretKeyRef", std::move(ref)}}}};
}

Json environment(const database::RecurringContainer& container, const JobSettings& s) {
  return Json::array({
      fromSecret("DATABASE_URL", s.secretName, DatabaseUrlKey, false),
      literal("ENV", s.env),
      literal("LOG_LEVEL", s.logLevel),
      literal("NTFY_SERVER", s.ntfyServer),
      literal("NTFY_USER", s.ntfyUser),
      fromSecret("NTFY_PASSWORD", s.secretName, NtfyPasswordKey, true),
      literal("NTFY_TOPIC", s.ntfyTopic),
      literal("CONTAINER_ID", container.id),
  });
}

Json podSpec(const database::RecurringContainer& container, const JobSettings& s) {
  // Left out entirely when GetPullSecret returns no references, so an unset pull secret adds no
  // imagePullSecrets key.
  Json pullSecrets = Json::array();
  for (const LocalObjectReference& ref : GetPullSecret(s.imagePullSecret)) {
    pullSecrets.push_back(Json{{"name", ref.name}});
  }
  // A failed container is not restarted inside its pod; any retry comes from the job's
  // backoffLimit instead.
  Json spec{{"restartPolicy", "Never"}};
  if (!pullSecrets.empty()) spec["imagePullSecrets"] = std::move(pullSecrets);
  // The image always carries the latest tag, so it is pulled again on every run.
  spec["containers"] = Json::array({Json{{"name", container.name},
                                         {"image", JobImage(s.registry)},
                                         {"imagePullPolicy", "Always"},
                                         {"env", environment(container, s)}}});
  return spec;
}

}  // namespace

JobSettings JobSettingsFrom(const config::Config& config) {
  return JobSettings{.registry = config.kubernetes.containerRegistry,
                     .secretName = config.kubernetes.secretName,
                     .imagePullSecret = config.kubernetes.imagePullSecret,
                     .env = config.env,
                     .logLevel = config.logLevel,
                     .ntfyServer = config.ntfy.server,
                     .ntfyUser = config.ntfy.user,
                     .ntfyTopic = config.ntfy.topic};
}

// Lowercases the id byte by byte and leaves every other character as it is; for example "AbC12"
// becomes "abc12".
std::string getName(const database::RecurringContainer& container) {
  std::string name = container.id;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::string JobImage(const std::string& registry) {
  return fmt::format("{}/skyvane/skyvane-server/recurring-container-job:latest", registry);
}

std::string BuildCronJob(const database::RecurringContainer& container, const std::string& ns,
                         const JobSettings& settings) {
  const std::string name = getName(container);
  // backoffLimit 1 allows one retry after a failed pod. A TTL of 0 makes a finished Job eligible
  // for deletion at once. Pods get the name as a generated prefix.
  const Json jobSpec{
      {"backoffLimit", 1},
      {"ttlSecondsAfterFinished", 0},
      {"template",
       {{"metadata", {{"generateName", name}}}, {"spec", podSpec(container, settings)}}}};
  // Forbid skips a scheduled run while the previous one is still going; suspend is written as
  // false explicitly.
  const Json cronJob{{"apiVersion", "batch/v1"},
                     {"kind", "CronJob"},
                     {"metadata", {{"name", name}, {"namespace", ns}}},
                     {"spec",
                      {{"schedule", container.schedule},
                       {"concurrencyPolicy", "Forbid"},
                       {"suspend", false},
                       {"jobTemplate", {{"spec", jobSpec}}}}}};
  // dump() without an indent produces compact single-line JSON.
  return cronJob.dump();
}

}  // namespace skyvane::kubernetes
