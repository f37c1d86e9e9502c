// Recurring containers as CronJobs against a stand-in Kubernetes API server: the requests it
// gets, exactly one CronJob per scheduled container (also after a restart and a reschedule),
// deletion of a CronJob that is gone, and the failures of the cluster with their log lines.

#include "base/background/recurring_kubernetes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/logging/logging.h"
#include "tests/support/fake_kubernetes.h"
#include "tests/support/log_capture.h"

namespace skyvane::testing {
namespace {

// The CronJob name: the lowercase form of the uppercase container id set in SetUp.
constexpr const char* Name = "0b7c4d2e-9a61-4f7e-8a3b-5c2d1e0f9a8b";
constexpr const char* CronJobsPath = "/apis/batch/v1/namespaces/skyvane/cronjobs";

class RecurringKubernetesTest : public ::testing::Test {
 protected:
  // The ntfy password is set so tests can check it never reaches the cluster in any request body.
  void SetUp() override {
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Info, .out = &out_, .alerts = {}});
    config_.ntfy.password = "ntfy-pa55word";
    container_.id = "0B7C4D2E-9A61-4F7E-8A3B-5C2D1E0F9A8B";
    container_.schedule = "*/5 * * * *";
    container_.name = "report";
  }
  void TearDown() override { logging::SetupLogging(logging::Options{}); }

  // Empty string when no CronJob of that name exists.
  std::string scheduleOf(const std::string& name) {
    auto jobs = cluster_.CronJobs();
    if (!jobs.contains(name)) return "";
    return jobs[name]["spec"]["schedule"];
  }

  FakeKubernetes cluster_;
  config::Config config_;
  database::RecurringContainer container_;
  LockedBuffer log_;
  std::ostream out_{&log_};
};

TEST_F(RecurringKubernetesTest, EnqueueCreatesOneCronJobInTheOwnNamespace) {
  background::KubernetesRecurringContainers cronJobs(config_, cluster_.Cluster());
  ASSERT_TRUE(cronJobs.EnqueueRecurringContainer(container_));

  EXPECT_EQ(cluster_.CronJobs().size(), 1u);
  EXPECT_EQ(scheduleOf(Name), "*/5 * * * *");
  auto requests = cluster_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, CronJobsPath);
  EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + FakeKubernetes::Token);
  EXPECT_EQ(requests[0].status, 201);
  // No request body carried the ntfy password.
  EXPECT_EQ(cluster_.Bodies().find("ntfy-pa55word"), std::string::npos);
}

// A restart schedules every stored container again while their CronJobs still exist.
TEST_F(RecurringKubernetesTest, EnqueueOfAnExistingCronJobReplacesIt) {
  background::KubernetesRecurringContainers cronJobs(config_, cluster_.Cluster());
  ASSERT_TRUE(cronJobs.EnqueueRecurringContainer(container_));
  container_.schedule = "0 3 * * *";
  ASSERT_TRUE(cronJobs.EnqueueRecurringContainer(container_));

  EXPECT_EQ(cluster_.CronJobs().size(), 1u);
  EXPECT_EQ(scheduleOf(Name), "0 3 * * *");
  auto requests = cluster_.Requests();
  // Create, a second create refused with 409, then a PUT that replaces the CronJob.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].status, 409);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].path, std::string(CronJobsPath) + "/" + Name);
}

TEST_F(RecurringKubernetesTest, UpdateReschedulesAndRemoveDeletes) {
  background::KubernetesRecurringContainers cronJobs(config_, cluster_.Cluster());
  ASSERT_TRUE(cronJobs.EnqueueRecurringContainer(container_));
  container_.schedule = "15 * * * *";
  ASSERT_TRUE(cronJobs.UpdateRecurringContainer(container_));
  EXPECT_EQ(cluster_.CronJobs().size(), 1u);
  EXPECT_EQ(scheduleOf(Name), "15 * * * *");

  ASSERT_TRUE(cronJobs.RemoveRecurringContainer(container_));
  EXPECT_TRUE(cluster_.CronJobs().empty());
  EXPECT_EQ(cluster_.Requests().back().method, "DELETE");
  EXPECT_EQ(cluster_.Requests().back().path, std::string(CronJobsPath) + "/" + Name);
}

// A suspended container's CronJob went at suspension; deleting the container must not fail
// on it.
TEST_F(RecurringKubernetesTest, RemovingACronJobThatIsGoneSucceeds) {
  background::KubernetesRecurringContainers cronJobs(config_, cluster_.Cluster());
  // Deleting a CronJob that was never made still succeeds; the cluster answered 404.
  EXPECT_TRUE(cronJobs.RemoveRecurringContainer(container_));
  EXPECT_EQ(cluster_.Requests().back().status, 404);
}

TEST_F(RecurringKubernetesTest, RefusalsOfTheApiServerAreReturned) {
  background::KubernetesRecurringContainers cronJobs(config_, cluster_.Cluster());
  ASSERT_TRUE(cronJobs.EnqueueRecurringContainer(container_));
  // Every request now fails with 500, which comes back as Unavailable for both enqueue and remove.
  cluster_.FailWith(500);
  auto enqueued = cronJobs.EnqueueRecurringContainer(container_);
  ASSERT_FALSE(enqueued);
  EXPECT_TRUE(enqueued.error().Is(ErrorKind::Unavailable)) << enqueued.error().Text();
  EXPECT_FALSE(cronJobs.RemoveRecurringContainer(container_));
  cluster_.FailWith(0);
  // The CronJob from before the failures is still the only one.
  EXPECT_EQ(cluster_.CronJobs().size(), 1u);

  // The API server's own reasons reach the caller.
  container_.name = "Nightly Report";
  auto invalid = cronJobs.UpdateRecurringContainer(container_);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().Is(ErrorKind::InvalidInput)) << invalid.error().Text();
  EXPECT_NE(invalid.error().Text().find("422 Invalid"), std::string::npos);
}

TEST_F(RecurringKubernetesTest, SilentApiServerTimesOut) {
  // A 300 ms limit, so the hung server is given up on well inside five seconds; Release frees it
  // afterwards.
  background::KubernetesRecurringContainers cronJobs(
      config_, cluster_.Cluster(std::chrono::milliseconds(300)));
  cluster_.Hang();
  const auto start = std::chrono::steady_clock::now();
  auto enqueued = cronJobs.EnqueueRecurringContainer(container_);
  ASSERT_FALSE(enqueued);
  EXPECT_TRUE(enqueued.error().Is(ErrorKind::TimedOut)) << enqueued.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  cluster_.Release();
}

// Each way the pod's own configuration can be broken, with the line it logs.
TEST_F(RecurringKubernetesTest, BrokenInClusterConfigurationIsLoggedAndReturned) {
  namespace fs = std::filesystem;
  // breakIt damages the in-cluster settings or service-account files; logged is null where the
  // refusal comes from the API server, not from local setup.
  struct Case {
    const char* what;
    std::function<void(k8s::InCluster&, const fs::path&)> breakIt;
    const char* logged;
  };
  const Case cases[] = {
      {"no service host", [](k8s::InCluster& c, const fs::path&) { c.host.clear(); },
       "Failed to get kubernetes config"},
      {"host with a path", [](k8s::InCluster& c, const fs::path&) { c.host = "evil/x?"; },
       "Failed to get kubernetes config"},
      {"no token", [](k8s::InCluster&, const fs::path& dir) { fs::remove(dir / "token"); },
       "Failed to get kubernetes config"},
      {"no namespace", [](k8s::InCluster&, const fs::path& dir) { fs::remove(dir / "namespace"); },
       "Failed to read namespace file"},
      {"namespace that is no name",
       [](k8s::InCluster&, const fs::path& dir) {
         // A namespace file holding a path instead of a name.
         std::ofstream(dir / "namespace") << "../../api/v1";
       },
       "Failed to read namespace file"},
      // The API server is verified against the cluster's CA, never trusted blindly.
      {"CA of another cluster",
       [this](k8s::InCluster&, const fs::path& dir) {
         fs::copy_file(fs::path(cluster_.ServiceAccountDir()) / "ca.crt", dir / "ca.crt",
                       fs::copy_options::overwrite_existing);
       },
       nullptr},
      {"token of another account",
       [](k8s::InCluster&, const fs::path& dir) { std::ofstream(dir / "token") << "other"; },
       nullptr},
  };
  for (const Case& c : cases) {
    // A fresh cluster per case, so broken files do not carry over.
    FakeKubernetes cluster;
    k8s::InCluster where = cluster.Cluster();
    c.breakIt(where, cluster.ServiceAccountDir());
    background::KubernetesRecurringContainers cronJobs(config_, where);
    EXPECT_FALSE(cronJobs.EnqueueRecurringContainer(container_)) << c.what;
    EXPECT_FALSE(cronJobs.RemoveRecurringContainer(container_)) << c.what;
    EXPECT_TRUE(cluster.CronJobs().empty()) << c.what;
    // Only the token of another account gets as far as the API server, which refuses it.
    for (const KubernetesRequest& seen : cluster.Requests()) {
      // Any request that reached the API server must have been refused with 401.
      EXPECT_EQ(seen.status, 401) << c.what;
    }
    if (c.logged != nullptr) {
      EXPECT_NE(log_.Text().find(c.logged), std::string::npos) << c.what;
      EXPECT_NE(log_.Text().find("Failed to get kubernetes clientset"), std::string::npos);
    }
  }
  // The service-account token never appears in the log.
  EXPECT_EQ(log_.Text().find(FakeKubernetes::Token), std::string::npos);
}

}  // namespace
}  // namespace skyvane::testing
