// Runs of recurring containers against a scripted satellite and a real database: the request
// the satellite gets, numbered output lines and the end time, lines that are not JSON strings,
// and the runs that do not end by themselves (abandoned, over the time limit, unreachable,
// overlapping).

#include "base/background/recurring_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/background/recurring_in_process.h"
#include "base/background/run_log_writer.h"
#include "base/background/scheduler.h"
#include "base/database/recurring_container.h"
#include "tests/base/api/satellite_fixture.h"
#include "tests/base/background/manual_clock.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

constexpr const char* Single = "DOCKER SINGLE V2";

class RecurringRunTest : public SatelliteApiTest {
 protected:
  void SetUp() override {
    SatelliteApiTest::SetUp();
    database::RecurringContainer container;
    container.schedule = "0 * * * *";
    container.name = "report";
    container.suspended = true;
    container.serverId = "m1";
    container.container.image = "alpine:3.20";
    container.container.command = {"sh", "-c", "echo hi"};
    auto stored = database::CreateRecurringContainer(Db(), container);
    ASSERT_TRUE(stored);
    id_ = stored->id;
  }

  void execute() { App().RecurringRuns().ExecuteRecurringContainer(id_); }

  // The single run's lines, in order.
  std::vector<std::string> lines() {
    auto runs = database::GetRecurringContainerRuns(Db(), id_);
    EXPECT_TRUE(runs);
    if (!runs || runs->size() != 1) {
      ADD_FAILURE() << "expected one run";
      return {};
    }
    auto logs = database::GetRecurringContainerLogs(Db(), runs->front().id);
    EXPECT_TRUE(logs);
    return logs.value_or(std::vector<std::string>{});
  }

  std::int64_t endedRuns() {
    auto n =
        Db().SelectInt("select count(*) from recurring_container_run where end_time > start_time");
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

  std::string id_;
};

TEST_F(RecurringRunTest, OutputLinesAreStoredInOrderAndTheRunEnds) {
  satellite_->On(Single, Reply::Stream({"\"first\"", "not json", "\"second\"", "\"<third>\""}));
  execute();

  EXPECT_EQ(lines(), (std::vector<std::string>{"first", "second", "<third>"}));
  auto positions =
      Db().Exec("select position from recurring_container_log_entry order by position");
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->Rows(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(positions->Text(i, 0), std::to_string(i));
  EXPECT_EQ(endedRuns(), 1);
  EXPECT_NE(log_.Text().find("Failed to parse docker log entry"), std::string::npos);

  const auto requests = satellite_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, Single);
  EXPECT_EQ(requests[0].token, "comm-token-m1");
  EXPECT_EQ(
      json::parse(requests[0].payload),
      json({{"metadata", {{"name", "report"}, {"wait", true}, {"remove", true}}},
            {"container", {{"image", "alpine:3.20"}, {"command", {"sh", "-c", "echo hi"}}}}}));
}

// Each run that does not end by itself still ends, and says why in its last line, except one
// whose satellite cannot be reached at all.
TEST_F(RecurringRunTest, RunsCutShortEndWithTheReason) {
  struct Case {
    std::string name;
    Reply reply;
    bool unreachable;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"abandoned",
       Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "\"working\""}),
       false,
       {"working",
        "Run ended early: the connection to the satellite ended before the operation finished"}},
      {"refused", Reply::Plain(500, "ERROR"), false, {"Run ended early: not a streaming response"}},
      {"over the time limit",
       Reply::Silence(),
       false,
       {"Run stopped: the container did not end within 0.3 seconds"}},
      {"unreachable", Reply::Stream({"\"never\""}), true, {}},
  };
  App().Satellite().recurringRunTimeout = std::chrono::milliseconds(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Db().Exec("delete from recurring_container_run"));
    if (c.unreachable) dialNowhere();
    satellite_->Next(c.reply);
    execute();
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(endedRuns(), 1);
  }
}

TEST_F(RecurringRunTest, ARunThatFallsDueWhileOneGoesOnIsSkipped) {
  satellite_->On(Single, Reply::Silence());
  App().Satellite().recurringRunTimeout = std::chrono::seconds(20);
  std::jthread first([this] { execute(); });
  ASSERT_TRUE(satellite_->WaitForRequests(1, std::chrono::seconds(10)));
  execute();  // returns at once
  EXPECT_TRUE(log_.WaitFor("Skipping recurring container run"));
  auto runs = Db().SelectInt("select count(*) from recurring_container_run");
  ASSERT_TRUE(runs);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(satellite_->Requests().size(), 1u);

  // Shutting down ends the run in flight; it still gets its end and the reason.
  App().RecurringRuns().Stop();
  first.join();
  EXPECT_EQ(lines(), std::vector<std::string>{"Run stopped: the control plane shut down"});
  EXPECT_EQ(endedRuns(), 1);
}

TEST_F(RecurringRunTest, AContainerDeletedWithItsServerLeavesNoRun) {
  ASSERT_TRUE(Db().Exec("delete from servers where machine_id = 'm1'"));
  execute();
  EXPECT_TRUE(log_.WaitFor("Failed to fetch server for container"));
  EXPECT_TRUE(satellite_->Requests().empty());
}

// Scheduled in process, the container's run starts when its minute comes.
TEST_F(RecurringRunTest, AScheduledContainerRunsWhenItsMinuteComes) {
  satellite_->On(Single, Reply::Stream({"\"tick\""}));
  auto container = database::GetRecurringContainer(Db(), id_);
  ASSERT_TRUE(container);
  container->schedule = "* * * * *";
  auto clock = std::make_shared<background::testing::ManualClock>(
      background::Clock::TimePoint(std::chrono::hours(24 * 365 * 50)));
  {
    background::Scheduler scheduler(clock);
    background::InProcessRecurringContainers recurring(scheduler, App().RecurringRuns());
    ASSERT_TRUE(recurring.EnqueueRecurringContainer(*container));
    ASSERT_TRUE(scheduler.Start());
    auto due = clock->NextWakeUp();
    ASSERT_TRUE(due);
    clock->Set(*due);
    ASSERT_TRUE(satellite_->WaitForRequests(1, std::chrono::seconds(10)));
  }  // waits for the run
  EXPECT_EQ(lines(), std::vector<std::string>{"tick"});
  EXPECT_EQ(endedRuns(), 1);
}

// Many runs writing at once through one writer: every line lands at its position and every run
// ends after its lines. A NUL character, which PostgreSQL text cannot hold, is kept visible
// instead of cutting its line short or failing the batch.
TEST_F(RecurringRunTest, TheLineWriterStoresEveryRunsLinesAndEnds) {
  constexpr int runs = 40;
  constexpr int linesPerRun = 30;
  std::vector<std::string> runIds;
  for (int r = 0; r < runs; ++r) {
    auto run = database::CreateRecurringContainerRun(Db(), id_);
    ASSERT_TRUE(run);
    runIds.push_back(run->id);
  }
  {
    background::RunLogWriter writer(Db(), 16);  // a small queue, so writers wait for room
    std::vector<std::jthread> writers;
    for (int r = 0; r < runs; ++r) {
      writers.emplace_back([&, r] {
        for (int i = 0; i < linesPerRun; ++i) {
          std::string line = "run " + std::to_string(r) + " line " + std::to_string(i);
          if (r == 7 && i == 3) line = std::string("bad\0line", 8);
          writer.Append(runIds[r], i, std::move(line));
        }
        writer.Finish(runIds[r]);
      });
    }
  }
  EXPECT_EQ(endedRuns(), runs);
  for (int r = 0; r < runs; ++r) {
    auto logs = database::GetRecurringContainerLogs(Db(), runIds[r]);
    ASSERT_TRUE(logs);
    std::vector<std::string> expected;
    for (int i = 0; i < linesPerRun; ++i) {
      expected.push_back(r == 7 && i == 3
                             ? "bad\xEF\xBF\xBDline"
                             : "run " + std::to_string(r) + " line " + std::to_string(i));
    }
    EXPECT_EQ(*logs, expected) << "run " << r;
  }
  EXPECT_EQ(log_.Text().find("Failed to log recurring container run message"), std::string::npos);
}

}  // namespace
}  // namespace skyvane::testing
