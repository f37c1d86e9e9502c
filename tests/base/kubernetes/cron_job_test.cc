// The CronJob of a recurring container: every field the job relies on, the batch/v1 schema,
// the image pull secrets, and credentials that only travel by reference to the Secret.

#include "base/kubernetes/cron_job.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/kubernetes/pull_secret.h"
#include "tests/support/fake_kubernetes.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

// Builds the recurring container every test schedules. Its id is upper case, but the tests expect
// lower case in the object name and generateName, while CONTAINER_ID keeps the id exactly as
// given.
database::RecurringContainer nightly() {
  database::RecurringContainer container;
  container.id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  container.schedule = "30 2 * * *";
  container.name = "nightly-backup";
  container.serverId = "m1";
  container.container.image = "restic/restic:0.16";
  return container;
}

// Sets every setting the job passes on. The database URL and the ntfy password are the values that
// must only ever appear as secretKeyRef entries naming kubernetes.secretName.
config::Config settings() {
  config::Config c;
  c.env = "prod";
  c.logLevel = "debug";
  c.database.url = "postgres://skyvane:db-pa55word@db:5432/skyvane";
  c.ntfy = config::Ntfy{.server = "https://ntfy.example.com",
                        .user = "alerts",
                        .password = "ntfy-pa55word",
                        .topic = "skyvane"};
  c.kubernetes.containerRegistry = "registry.example.com";
  c.kubernetes.secretName = "skyvane-credentials";
  return c;
}

// Renders the CronJob for the "skyvane" namespace and parses it back, so each test inspects the
// same JSON text the cluster would receive. With no argument it uses the full settings above.
json build(const config::Config& c = settings()) {
  return json::parse(
      kubernetes::BuildCronJob(nightly(), "skyvane", kubernetes::JobSettingsFrom(c)));
}

TEST(CronJobTest, DocumentCarriesTheScheduleAndTheJobSettings) {
  const json job = build();
  // An empty string from CronJobSchemaViolation means the document passed the batch/v1 check.
  EXPECT_EQ(CronJobSchemaViolation(job), "");
  EXPECT_EQ(job["metadata"],
            (json{{"name", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {"namespace", "skyvane"}}));
  const json& spec = job["spec"];
  EXPECT_EQ(spec["schedule"], "30 2 * * *");
  EXPECT_EQ(spec["concurrencyPolicy"], "Forbid");
  EXPECT_EQ(spec["suspend"], false);
  const json& jobSpec = spec["jobTemplate"]["spec"];
  EXPECT_EQ(jobSpec["backoffLimit"], 1);
  EXPECT_EQ(jobSpec["ttlSecondsAfterFinished"], 0);
  EXPECT_EQ(jobSpec["template"]["metadata"]["generateName"],
            "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  const json& pod = jobSpec["template"]["spec"];
  EXPECT_EQ(pod["restartPolicy"], "Never");
  // With no imagePullSecret configured, the key is left out entirely rather than written as an
  // empty list.
  EXPECT_FALSE(pod.contains("imagePullSecrets"));
  ASSERT_EQ(pod["containers"].size(), 1u);
  const json& container = pod["containers"][0];
  EXPECT_EQ(container["name"], "nightly-backup");
  // The container's own image ("restic/restic:0.16") does not appear. The pod runs the
  // recurring-container-job image under the configured registry, and the container is identified
  // only by CONTAINER_ID.
  EXPECT_EQ(container["image"],
            "registry.example.com/skyvane/skyvane-server/recurring-container-job:latest");
  EXPECT_EQ(container["imagePullPolicy"], "Always");
  // Neither command nor args is set, so the image's own entrypoint runs.
  EXPECT_FALSE(container.contains("command"));
  EXPECT_FALSE(container.contains("args"));

  // The whole env array is compared, so both the order and the exact fields matter. The two
  // credentials are Secret key references, and only NTFY_PASSWORD carries "optional": true.
  EXPECT_EQ(container["env"], json::parse(R"([
    {"name": "DATABASE_URL", "valueFrom": {"secretKeyRef":
      {"name": "skyvane-credentials", "key": "database-url"}}},
    {"name": "ENV", "value": "prod"},
    {"name": "LOG_LEVEL", "value": "debug"},
    {"name": "NTFY_SERVER", "value": "https://ntfy.example.com"},
    {"name": "NTFY_USER", "value": "alerts"},
    {"name": "NTFY_PASSWORD", "valueFrom": {"secretKeyRef":
      {"name": "skyvane-credentials", "key": "ntfy-password", "optional": true}}},
    {"name": "NTFY_TOPIC", "value": "skyvane"},
    {"name": "CONTAINER_ID", "value": "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}])"));
}

TEST(CronJobTest, CredentialsNeverAppearInTheDocument) {
  const std::string document = build().dump();
  EXPECT_EQ(document.find("db-pa55word"), std::string::npos);
  EXPECT_EQ(document.find("ntfy-pa55word"), std::string::npos);
  EXPECT_EQ(document.find("postgres://"), std::string::npos);
}

TEST(CronJobTest, DefaultsGiveTheDefaultRegistryAndSecret) {
  // An empty Config falls back to registry.skyvane.local for the image and skyvane-server as the
  // Secret name.
  const json job = build(config::Config{});
  EXPECT_EQ(CronJobSchemaViolation(job), "");
  const json& container = job["spec"]["jobTemplate"]["spec"]["template"]["spec"]["containers"][0];
  EXPECT_EQ(container["image"],
            "registry.skyvane.local/skyvane/skyvane-server/recurring-container-job:latest");
  // env[0] is DATABASE_URL, following the order asserted in the first test.
  EXPECT_EQ(container["env"][0]["valueFrom"]["secretKeyRef"]["name"], "skyvane-server");
}

TEST(CronJobTest, ImagePullSecretGivesExactlyOneReference) {
  config::Config c = settings();
  c.kubernetes.imagePullSecret = "registry-login";
  const json job = build(c);
  EXPECT_EQ(CronJobSchemaViolation(job), "");
  // The triple braces make an array holding one object, so exactly one reference is expected.
  EXPECT_EQ(job["spec"]["jobTemplate"]["spec"]["template"]["spec"]["imagePullSecrets"],
            (json{{{"name", "registry-login"}}}));

  // An empty secret name yields no pull-secret references at all.
  EXPECT_TRUE(kubernetes::GetPullSecret("").empty());
}

// The schema check itself refuses what the API server refuses, so the tests above mean something.
TEST(CronJobTest, SchemaCheckRefusesWhatTheApiServerRefuses) {
  struct Case {
    const char* what;
    json::json_pointer field;
    json value;
  };
  // Each case breaks one rule: a misspelled key, an enum in the wrong case, a string where an
  // integer belongs, a restart policy a Job rejects, a container or object name with space or
  // capitals, and an env entry with both value and valueFrom.
  const Case cases[] = {
      {"unknown field", json::json_pointer("/spec/concurrency"), "Forbid"},
      {"policy", json::json_pointer("/spec/concurrencyPolicy"), "forbid"},
      {"integer", json::json_pointer("/spec/jobTemplate/spec/backoffLimit"), "1"},
      {"restart", json::json_pointer("/spec/jobTemplate/spec/template/spec/restartPolicy"),
       "Always"},
      {"container name",
       json::json_pointer("/spec/jobTemplate/spec/template/spec/containers/0/name"), "Backup Job"},
      {"object name", json::json_pointer("/metadata/name"), "ABC"},
      {"both value and reference",
       json::json_pointer("/spec/jobTemplate/spec/template/spec/containers/0/env/0/value"), "x"},
  };
  for (const Case& c : cases) {
    json job = build();
    // A fresh valid document is built for every case, so each violation is checked alone.
    // Assigning through a json_pointer creates the path when it is missing, which is how
    // "/spec/concurrency" adds an unknown field.
    job[c.field] = c.value;
    EXPECT_NE(CronJobSchemaViolation(job), "") << c.what;
  }
}

}  // namespace
}  // namespace skyvane::testing
