/*
 * Tests the logger that SetupLogging installs: level filtering, the line format, alerting of Error
 * records through an AlertWorker, and whole lines under concurrent writers. Each test installs a
 * worker whose sender is an AlertRecorder, so alerts posted on the worker's thread can be awaited
 * and, with Hold, kept from finishing. TearDown releases held posts, resets logging to default
 * options and then stops the worker within 5 s, in that order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/logging/alert_worker.h"
#include "base/logging/logging.h"
#include "tests/base/logging/alert_recorder.h"
#include "tests/support/log_capture.h"

namespace skyvane::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using LockedStream = ::skyvane::testing::LockedBuffer;

class LoggerTest : public ::testing::Test {
 protected:
  void Install(Level level) {
    worker_ = std::make_shared<AlertWorker>(AlertOptions{}, alerts_.Sender());
    SetupLogging(Options{.level = level, .out = &out_, .alerts = worker_});
  }
  void TearDown() override {
    alerts_.Release();
    SetupLogging(Options{});
    if (worker_) worker_->Stop(std::chrono::seconds(5));
  }

  LockedStream buf_;
  std::ostream out_{&buf_};
  AlertRecorder alerts_;
  std::shared_ptr<AlertWorker> worker_;
};

TEST_F(LoggerTest, WarnLevelDropsInfoAndAlertsOnError) {
  // "warn" maps to Level::Warn, so the Debug and Info calls write nothing.
  Install(LevelFromSetting("warn"));
  Debug("Hidden debug");
  Info("Hidden info");
  Warn("Disk almost full", {{"server", "web-1"}});
  logging::Error("Failed to fetch packages",
                 {{"error", skyvane::Error("timeout")}, {"server", "web-1"}});

  const std::string text = buf_.Text();
  EXPECT_THAT(text, Not(HasSubstr("Hidden")));
  EXPECT_THAT(text, HasSubstr(R"( level=WARN source=)"));
  EXPECT_THAT(text, HasSubstr(R"( msg="Disk almost full" server=web-1)"));
  EXPECT_THAT(text, HasSubstr(R"( level=ERROR )"));

  // WaitFor is needed because the post happens on the worker's thread. Only the Error record is
  // alerted, not the Warn record.
  const auto alerts = alerts_.WaitFor(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Severe failure");
  EXPECT_THAT(alerts[0].text, HasSubstr("\nMessage: Failed to fetch packages\nSource: "));
  // Attributes follow the Source line joined by " - ", and the skyvane::Error is shown by its
  // message.
  EXPECT_THAT(alerts[0].text, ::testing::EndsWith(" - error=timeout - server=web-1"));
}

TEST_F(LoggerTest, DebugLevelWritesEverythingButAlertsOnlyOnError) {
  Install(LevelFromSetting("debug"));
  Debug("One");
  Info("Two");
  Warn("Three");
  logging::Error("Four");
  // Pins the whole line: a millisecond timestamp with Z or an offset, the level, the source as a
  // relative path with its line, and an unquoted single-word message.
  const std::regex line(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=(DEBUG|INFO|WARN|ERROR) )"
      R"(source=tests/base/logging/logger_test\.cc:\d+ msg=(One|Two|Three|Four)\n)");
  std::istringstream lines(buf_.Text());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    EXPECT_TRUE(std::regex_match(l + "\n", line)) << l;
  }
  EXPECT_EQ(count, 4);
  EXPECT_EQ(alerts_.WaitFor(1).size(), 1u);
}

TEST_F(LoggerTest, ErrorReturnsWithoutWaitingForTheAlert) {
  alerts_.Hold();
  Install(Level::Info);
  // The recorder holds the first post with no limit, so reaching the next line shows that Error
  // only queues the alert.
  logging::Error("Failed to migrate", {{"error", "boom"}});  // would hang here if logging waited
  logging::Error("Failed to migrate again");
  EXPECT_THAT(buf_.Text(), HasSubstr("msg=\"Failed to migrate\" error=boom"));
  EXPECT_THAT(buf_.Text(), HasSubstr("msg=\"Failed to migrate again\""));
  EXPECT_EQ(alerts_.WaitFor(1).size(), 1u);  // the first post is under way and held
  alerts_.Release();
  EXPECT_EQ(alerts_.WaitFor(2).size(), 2u);
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  Install(Level::Info);
  constexpr int threads = 8, perThread = 200;
  {
    // The jthreads join when this scope ends, so every line is written before the buffer is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t] {
        for (int i = 0; i < perThread; ++i) {
          Info("Worker line with some length",
               {{"worker", t}, {"i", i}, {"pad", std::string(64, 'x')}});
        }
      });
    }
  }
  // A line that mixes two records fails this regex, and the final count shows no line was lost.
  const std::regex line(R"(time=\S+ level=INFO source=\S+ msg="Worker line with some length" )"
                        R"(worker=\d+ i=\d+ pad=x{64})");
  std::istringstream lines(buf_.Text());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    ASSERT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_EQ(count, threads * perThread);
}

}  // namespace
}  // namespace skyvane::logging
