// The logger and the ntfy client together: what an error record sets off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/logging/logging.h"
#include "base/ntfy/notify.h"
#include "tests/support/log_capture.h"
#include "tests/support/fake_ntfy.h"

namespace skyvane::ntfy {
namespace {

using skyvane::testing::FakeNtfy;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("NTFY_SERVER", fake_.Url());
    env_.Set("NTFY_TOPIC", "alerts");
    env_.Set("NTFY_USER", "ops");
    env_.Set("NTFY_PASSWORD", "secret");
    env_.Unset("ENV");
  }
  void TearDown() override { logging::SetupLogging(logging::Options{}); }

  // The logger as the process sets it up, with its output captured.
  void SetupLikeTheProcess(const std::string& level) {
    env_.Set("LOG_LEVEL", level);
    logging::SetupLogging();
  }

  skyvane::testing::ScopedEnv env_;
  FakeNtfy fake_;
  skyvane::testing::LockedBuffer log_;
  std::streambuf* stdout_ = std::cout.rdbuf(&log_);
  struct RestoreStdout {
    std::streambuf* buf;
    ~RestoreStdout() { std::cout.rdbuf(buf); }
  } restore_{stdout_};
};

TEST_F(AlertTest, ErrorRecordPostsTheSevereFailureAlert) {
  SetupLikeTheProcess("warn");
  logging::Info("Not written");
  logging::Error("Failed to fetch packages",
                 {{"error", Error("connection refused")}, {"server", "web-1"}});

  const auto received = fake_.WaitForRequests(1);
  ASSERT_EQ(received.size(), 1u);
  const auto body = nlohmann::json::parse(received[0].body);
  EXPECT_EQ(body["title"], "Severe failure");
  EXPECT_EQ(body["priority"], 5);
  EXPECT_EQ(body["topic"], "alerts");
  const std::string message = body["message"];
  EXPECT_THAT(message, StartsWith("Time: "));
  EXPECT_THAT(message, HasSubstr("\nMessage: Failed to fetch packages\nSource: "));
  EXPECT_THAT(message, HasSubstr("alert_test.cc:"));
  EXPECT_THAT(message, ::testing::EndsWith(" - error=connection refused - server=web-1"));

  EXPECT_THAT(log_.Text(), ::testing::Not(HasSubstr("Not written")));
  EXPECT_THAT(log_.Text(), HasSubstr("level=ERROR"));
}

TEST_F(AlertTest, FailedAlertLogsOneWarningAndRaisesNoFurtherAlert) {
  fake_.Answer(500, "");
  SetupLikeTheProcess("");
  logging::Error("Failed to migrate");
  ASSERT_TRUE(log_.WaitFor("error=\"non-200 http response code from server: 500\""));
  EXPECT_EQ(fake_.Requests().size(), 1u);
  const std::string text = log_.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(text, HasSubstr("level=WARN"));
}

TEST_F(AlertTest, LoggingDoesNotWaitForAServerThatNeverAnswers) {
  fake_.Hang();
  SetupLikeTheProcess("");
  logging::Error("Failed to migrate");  // would block here if the alert ran on this thread
  EXPECT_THAT(log_.Text(), HasSubstr("msg=\"Failed to migrate\""));
  EXPECT_EQ(fake_.WaitForRequests(1).size(), 1u);
  fake_.Release();
}

}  // namespace
}  // namespace skyvane::ntfy
