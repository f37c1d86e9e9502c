#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "tests/support/log_capture.h"

namespace skyvane::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using LockedStream = ::skyvane::testing::LockedBuffer;

struct Alert {
  std::string title;
  std::string text;
};

// Collects alerts; a test may hold the sender to show that logging does not wait for it.
class AlertRecorder {
 public:
  AlertSender Sender() {
    return [this](const std::string& title, const std::string& text) {
      gate_.wait();
      std::lock_guard lock(mu_);
      alerts_.push_back({title, text});
      arrived_.notify_all();
    };
  }
  void Hold() { release_ = std::promise<void>(), gate_ = release_.get_future().share(); }
  void Release() { release_.set_value(); }

  std::vector<Alert> WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return alerts_.size() >= count; });
    return alerts_;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_ = [] {
    std::promise<void> open;
    open.set_value();
    return open.get_future().share();
  }();
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<Alert> alerts_;
};

class LoggerTest : public ::testing::Test {
 protected:
  void Install(Level level) {
    SetupLogging(Options{.level = level, .out = &out_, .alert = alerts_.Sender()});
  }
  void TearDown() override { SetupLogging(Options{}); }

  LockedStream buf_;
  std::ostream out_{&buf_};
  AlertRecorder alerts_;
};

TEST_F(LoggerTest, WarnLevelDropsInfoAndAlertsOnError) {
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

  const auto alerts = alerts_.WaitFor(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Severe failure");
  EXPECT_THAT(alerts[0].text, HasSubstr("\nMessage: Failed to fetch packages\nSource: "));
  EXPECT_THAT(alerts[0].text, ::testing::EndsWith(" - error=timeout - server=web-1"));
}

TEST_F(LoggerTest, DebugLevelWritesEverythingButAlertsOnlyOnError) {
  Install(LevelFromSetting("debug"));
  Debug("One");
  Info("Two");
  Warn("Three");
  logging::Error("Four");
  const std::regex line(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=(DEBUG|INFO|WARN|ERROR) )"
      R"(source=\S+logger_test\.cc:\d+ msg=(One|Two|Three|Four)\n)");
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
  logging::Error("Failed to migrate", {{"error", "boom"}});  // would hang here if logging waited
  EXPECT_THAT(buf_.Text(), HasSubstr("msg=\"Failed to migrate\" error=boom"));
  EXPECT_TRUE(alerts_.WaitFor(0).empty());
  alerts_.Release();
  EXPECT_EQ(alerts_.WaitFor(1).size(), 1u);
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  Install(Level::Info);
  constexpr int threads = 8, perThread = 200;
  {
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
