// The recurring-container job program, run as its CronJob's pod runs it: with the eight
// variables of its environment and nothing else, against a real database and a scripted
// satellite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/database/migrate.h"
#include "base/database/recurring_container.h"
#include "base/database/servers.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

// exitStatus stays -1 when the process could not be spawned, could not be reaped, or ended by a
// signal. output holds stdout and stderr together, read back from the log file.
struct Outcome {
  int exitStatus = -1;
  std::string output;
};

// The job as its own process, with exactly `env` as its environment.
class JobProcess {
 public:
  // The log path joins the test process's pid with a per-process counter, so several jobs in one
  // test each get their own file. If posix_spawn fails, pid_ stays 0 and Wait reports exitStatus
  // -1.
  explicit JobProcess(std::vector<std::string> env)
      : output_(::testing::TempDir() + "recurring-job-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter_++) + ".log") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must come after the addopen: file actions run in order, so descriptor 1 already refers to
    // the log when it is duplicated onto 2, and both streams land in one file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> envp;
    // The pointers reach into `env`, which outlives the posix_spawn call; the trailing nullptr
    // ends the array as exec requires.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The binary gets no arguments besides its own path: like the pod, it takes all its input from
    // the environment.
    char* argv[] = {const_cast<char*>(SKYVANE_RECURRING_JOB_BINARY), nullptr};
    if (posix_spawn(&pid_, SKYVANE_RECURRING_JOB_BINARY, &actions, nullptr, argv, envp.data()) !=
        0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // A job still running, as when an ASSERT ends a test before Wait, is killed and reaped so it
  // does not outlive the test.
  ~JobProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // SIGTERM is the signal Kubernetes uses to stop a pod; the test expects the job to handle it and
  // still exit with 0.
  void Terminate() { ::kill(pid_, SIGTERM); }

  // Waits for the end of the process.
  Outcome Wait() {
    Outcome outcome;
    int status = 0;
    // Blocks until the process ends. Clearing pid_ afterwards keeps the destructor from signalling
    // a pid that has already been reaped.
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = 0;
    }
    std::stringstream text;
    text << std::ifstream(output_).rdbuf();
    outcome.output = text.str();
    return outcome;
  }

 private:
  static inline int counter_ = 0;
  std::string output_;
  pid_t pid_ = 0;
};

// Runs the job to its end: Wait reaps the process, so the temporary's destructor finds pid_ 0 and
// sends nothing.
Outcome runJob(std::vector<std::string> env) { return JobProcess(std::move(env)).Wait(); }

class RecurringJobTest : public PgTest {
 protected:
  // Each test gets a migrated database holding one server, m1, whose address and port are those of
  // the fake satellite, so the job's request goes there. It also holds one recurring container on
  // m1, whose id is kept in id_ for CONTAINER_ID.
  void SetUp() override {
    PgTest::SetUp();
    auto db = database::SetupDatabase(true, Url());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    auto satellite = FakeSatellite::Start();
    ASSERT_TRUE(satellite) << satellite.error().Text();
    satellite_ = std::move(*satellite);
    ASSERT_TRUE(database::CreateServerShell(
        Db(), "m1", "127.0.0.1", static_cast<uint16_t>(satellite_->Port()), "token", "hoster"));
    database::RecurringContainer container;
    container.schedule = "0 * * * *";
    container.name = "report";
    container.serverId = "m1";
    container.container.image = "alpine:3.20";
    auto stored = database::CreateRecurringContainer(Db(), container);
    ASSERT_TRUE(stored) << stored.error().Text();
    id_ = stored->id;
  }

  void TearDown() override {
    if (satellite_) satellite_->Stop();
    db_ = {};
    PgTest::TearDown();
  }

  database::DbMap& Db() { return *db_.map; }

  // The environment the CronJob gives its pod.
  std::vector<std::string> jobEnv(const std::string& containerId) {
    return {"DATABASE_URL=" + Url(),
            "ENV=dev",
            "LOG_LEVEL=info",
            "NTFY_SERVER=",
            "NTFY_USER=",
            "NTFY_PASSWORD=",
            "NTFY_TOPIC=",
            "CONTAINER_ID=" + containerId};
  }

  // A failed query records a non-fatal failure and counts as -1.
  std::int64_t count(const std::string& query) {
    auto n = Db().SelectInt(query);
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

  database::Database db_;
  std::unique_ptr<FakeSatellite> satellite_;
  std::string id_;
};

TEST_F(RecurringJobTest, OneRunIsCarriedOutAndTheProgramEnds) {
  // The satellite streams three JSON strings; the run's log is expected to hold them unquoted, in
  // order.
  satellite_->On("DOCKER SINGLE V2", Reply::Stream({"\"one\"", "\"two\"", "\"three\""}));
  const Outcome outcome = runJob(jobEnv(id_));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;

  auto runs = database::GetRecurringContainerRuns(Db(), id_);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u) << outcome.output;
  auto lines = database::GetRecurringContainerLogs(Db(), runs->front().id);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(count("select count(*) from recurring_container_run where end_time > start_time"), 1);

  const auto requests = satellite_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto payload = nlohmann::json::parse(requests[0].payload);
  EXPECT_EQ(payload["metadata"]["name"], "report");
  EXPECT_EQ(payload["container"]["image"], "alpine:3.20");
}

// Kubernetes ends the pod of a deleted job with SIGTERM: the run ends at once and says why.
TEST_F(RecurringJobTest, TerminationEndsTheRunWithItsEndTime) {
  // Silence leaves the run open; waiting for the one request makes sure the run has started before
  // SIGTERM arrives.
  satellite_->SetDefault(Reply::Silence());
  JobProcess job(jobEnv(id_));
  ASSERT_TRUE(satellite_->WaitForRequests(1, std::chrono::seconds(30)));
  job.Terminate();
  const Outcome outcome = job.Wait();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;

  auto runs = database::GetRecurringContainerRuns(Db(), id_);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  auto lines = database::GetRecurringContainerLogs(Db(), runs->front().id);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_NE(lines->front().find("Run stopped"), std::string::npos) << lines->front();
  EXPECT_EQ(count("select count(*) from recurring_container_run where end_time > start_time"), 1);
}

TEST_F(RecurringJobTest, WhatKeepsARunFromStartingEndsTheProgramWithAFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int exitStatus;
    const char* logged;
  };
  std::vector<std::string> noDatabase = jobEnv(id_);
  // Port 1 on loopback with a two-second connect timeout makes the database unreachable quickly.
  noDatabase[0] = "DATABASE_URL=postgres://nobody@127.0.0.1:1/none?connect_timeout=2";
  std::vector<std::string> noId = jobEnv(id_);
  noId.pop_back();
  const Case cases[] = {
      {"no database", noDatabase, 1, "Failed to prepare the database"},
      {"no container id", noId, 1, "CONTAINER_ID is not set"},
      // A container deleted since: the run is logged as impossible, and not retried.
      {"unknown container", jobEnv("00000000-0000-4000-8000-000000000000"), 0,
       "Failed to fetch server for container"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runJob(c.env);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.what << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.logged), std::string::npos) << c.what << "\n" << outcome.output;
  }
  // None of the three cases may leave a run row or reach the satellite.
  EXPECT_EQ(count("select count(*) from recurring_container_run"), 0);
  EXPECT_TRUE(satellite_->Requests().empty());
}

}  // namespace
}  // namespace skyvane::testing
