// Recurring containers over HTTP with STANDALONE false: every change leaves exactly one CronJob
// per active container in the stand-in cluster, a suspended container can be deleted, the
// cluster's failures are answered as such, and no credential reaches the cluster in the clear.

#include <gtest/gtest.h>

#include <string>

#include "base/background/recurring_container.h"
#include "base/database/recurring_container.h"
#include "tests/base/api/satellite_fixture.h"
#include "tests/support/fake_kubernetes.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

constexpr const char* Recurring = "/api/management/server/m1/container-recurring";

json report(const std::string& schedule = "0 * * * *", bool suspended = false,
            const std::string& name = "report") {
  return json{{"name", name},
              {"schedule", schedule},
              {"suspended", suspended},
              {"container", {{"image", "alpine:3.20"}, {"command", {"echo", "hi"}}}}};
}

class RecurringCronJobApiTest : public SatelliteApiTest {
 protected:
  RecurringCronJobApiTest() { cluster_ = kube_.Cluster(); }

  void SetUp() override {
    SatelliteApiTest::SetUp();
    App().config.ntfy.password = "ntfy-pa55word";
  }

  std::string create(const json& body) {
    auto created = Call("POST", Recurring, Operator(), body.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    return parse(created.body).value("id", "");
  }

  int update(const std::string& id, const json& body) {
    return Call("PUT", std::string(Recurring) + "/" + id, Operator(), body.dump()).status;
  }

  http::ClientResponse remove(const std::string& id) {
    return Call("DELETE", std::string(Recurring) + "/" + id, Operator());
  }

  // The schedules of the cluster's CronJobs by name.
  std::map<std::string, std::string> schedules() {
    std::map<std::string, std::string> found;
    for (const auto& [name, job] : kube_.CronJobs()) found[name] = job["spec"]["schedule"];
    return found;
  }

  std::int64_t rows() {
    auto n = Db().SelectInt("select count(*) from recurring_container");
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

  FakeKubernetes kube_;
};

using Schedules = std::map<std::string, std::string>;

TEST_F(RecurringCronJobApiTest, ChangesLeaveExactlyOneCronJobPerActiveContainer) {
  const std::string id = create(report());
  EXPECT_EQ(schedules(), (Schedules{{id, "0 * * * *"}}));
  EXPECT_EQ(App().Scheduler().JobCount(), 0u);  // nothing runs in process

  EXPECT_EQ(update(id, report("0 * * * *", true)), 204);
  EXPECT_EQ(schedules(), Schedules{});
  EXPECT_EQ(update(id, report()), 204);
  EXPECT_EQ(schedules(), (Schedules{{id, "0 * * * *"}}));
  EXPECT_EQ(update(id, report("30 2 * * *")), 204);
  EXPECT_EQ(schedules(), (Schedules{{id, "30 2 * * *"}}));

  // A new definition alone: every run reads the stored one, the CronJob stays as it is.
  const std::size_t requests = kube_.Requests().size();
  json newImage = report("30 2 * * *");
  newImage["container"]["image"] = "alpine:3.21";
  EXPECT_EQ(update(id, newImage), 204);
  EXPECT_EQ(kube_.Requests().size(), requests);

  // A restart schedules the stored containers again while their CronJobs still exist; they
  // are built anew, with the settings of the new start.
  App().config.kubernetes.containerRegistry = "registry.example.com";
  ASSERT_TRUE(background::ScheduleStoredRecurringContainers(Db(), App().Deps().recurring));
  EXPECT_EQ(schedules(), (Schedules{{id, "30 2 * * *"}}));
  EXPECT_EQ(kube_.CronJobs()[id]["spec"]["jobTemplate"]["spec"]["template"]["spec"]["containers"][0]
                            ["image"],
            "registry.example.com/skyvane/skyvane-server/recurring-container-job:latest");

  create(report("0 * * * *", true, "paused"));
  const std::string other = create(report("5 * * * *", false, "other"));
  EXPECT_EQ(schedules(), (Schedules{{id, "30 2 * * *"}, {other, "5 * * * *"}}));

  EXPECT_EQ(remove(id).status, 204);
  EXPECT_EQ(schedules(), (Schedules{{other, "5 * * * *"}}));
  EXPECT_EQ(rows(), 2);
}

// Its CronJob went at suspension: the cluster knows no such CronJob, and the row still goes.
TEST_F(RecurringCronJobApiTest, SuspendedContainerCanBeDeleted) {
  const std::string id = create(report());
  EXPECT_EQ(update(id, report("0 * * * *", true)), 204);
  auto deleted = remove(id);
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(kube_.Requests().back().status, 404);
}

TEST_F(RecurringCronJobApiTest, ClusterFailuresAreAnsweredAndKeepStoreAndClusterInStep) {
  const std::string kept = create(report());
  kube_.FailWith(500);

  auto created = Call("POST", Recurring, Operator(), report("5 * * * *", false, "later").dump());
  EXPECT_EQ(created.status, 500);
  EXPECT_EQ(parse(created.body)["message"], "Failed to enqueue recurring container");
  App().WaitForTasks();
  EXPECT_EQ(rows(), 1);  // the new row went again

  auto deleted = remove(kept);
  EXPECT_EQ(deleted.status, 500);
  EXPECT_EQ(parse(deleted.body)["message"],
            "Failed to remove recurring container job from background handling");
  EXPECT_EQ(rows(), 1);

  EXPECT_EQ(update(kept, report("0 * * * *", true)), 500);
  kube_.FailWith(0);
  EXPECT_EQ(schedules().size(), 1u);
  EXPECT_EQ(remove(kept).status, 204);
  EXPECT_EQ(schedules(), Schedules{});
}

TEST_F(RecurringCronJobApiTest, CredentialsReachTheClusterOnlyByReference) {
  create(report());
  const std::string sent = kube_.Bodies();
  EXPECT_NE(sent.find("\"secretKeyRef\""), std::string::npos);
  EXPECT_EQ(sent.find("ntfy-pa55word"), std::string::npos);
  EXPECT_EQ(sent.find(Url()), std::string::npos);  // the database address with its password
  EXPECT_EQ(log_.Text().find("ntfy-pa55word"), std::string::npos);
  EXPECT_EQ(log_.Text().find(FakeKubernetes::Token), std::string::npos);
}

}  // namespace
}  // namespace skyvane::testing
