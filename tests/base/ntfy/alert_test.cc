// The logger and the ntfy client together, set up as the process does: what error records set
// off at the alert server.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/logging/setup.h"
#include "tests/support/fake_ntfy.h"
#include "tests/support/log_capture.h"

namespace skyvane::ntfy {
namespace {

using namespace std::chrono_literals;
using skyvane::testing::FakeNtfy;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AlertTest : public ::testing::Test {
 protected:
  void TearDown() override {
    fake_.Release();
    logging::SetupLogging(logging::Options{});
    if (alerts_) alerts_->Stop(5s);
  }

  // The logger as the process sets it up, with its output captured.
  logging::AlertWorker& SetupLikeTheProcess(logging::Level level,
                                            std::string environment = "production") {
    settings_.level = level;
    settings_.ntfy.environment = std::move(environment);
    alerts_ = logging::SetupLogging(settings_);
    return *alerts_;
  }

  std::string MessageOf(const skyvane::testing::NtfyRequest& request) {
    return nlohmann::json::parse(request.body)["message"];
  }

  FakeNtfy fake_;
  logging::Settings settings_ = [this] {
    logging::Settings settings;
    settings.ntfy.server = fake_.Url();
    settings.ntfy.user = "ops";
    settings.ntfy.password = "secret";
    settings.ntfy.topic = "alerts";
    return settings;
  }();
  std::shared_ptr<logging::AlertWorker> alerts_;
  skyvane::testing::LockedBuffer log_;
  std::streambuf* stdout_ = std::cout.rdbuf(&log_);
  struct RestoreStdout {
    std::streambuf* buf;
    ~RestoreStdout() { std::cout.rdbuf(buf); }
  } restore_{stdout_};
};

TEST_F(AlertTest, ErrorRecordPostsTheSevereFailureAlert) {
  SetupLikeTheProcess(logging::LevelFromSetting("warn"));
  logging::Info("Not written");
  logging::Error("Failed to fetch packages",
                 {{"error", Error("connection refused")}, {"server", "web-1"}});

  const auto received = fake_.WaitForRequests(1);
  ASSERT_EQ(received.size(), 1u);
  const auto body = nlohmann::json::parse(received[0].body);
  EXPECT_EQ(body["title"], "Severe failure");
  EXPECT_EQ(body["priority"], 5);
  EXPECT_EQ(body["topic"], "alerts");
  EXPECT_EQ(received[0].authorization, "Basic b3BzOnNlY3JldA==");
  const std::string message = body["message"];
  EXPECT_THAT(message, StartsWith("Time: "));
  EXPECT_THAT(message, HasSubstr("\nMessage: Failed to fetch packages\nSource: "));
  EXPECT_THAT(message, HasSubstr("@tests/base/ntfy/alert_test.cc:"));
  EXPECT_THAT(message, EndsWith(" - error=connection refused - server=web-1"));

  EXPECT_THAT(log_.Text(), ::testing::Not(HasSubstr("Not written")));
  EXPECT_THAT(log_.Text(), HasSubstr("level=ERROR source=tests/base/ntfy/alert_test.cc:"));
}

TEST_F(AlertTest, FailedAlertLogsOneWarningAndRaisesNoFurtherAlert) {
  fake_.Answer(500, "");
  logging::AlertWorker& alerts = SetupLikeTheProcess(logging::Level::Info);
  logging::Error("Failed to migrate");
  alerts.Stop(30s);
  EXPECT_EQ(fake_.Requests().size(), 1u);
  const std::string text = log_.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(text, HasSubstr("level=WARN"));
  EXPECT_THAT(text, HasSubstr("error=\"non-200 http response code from server: 500\""));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("secret")));
}

TEST_F(AlertTest, HugeAttributeIsCutInThePost) {
  logging::AlertWorker& alerts = SetupLikeTheProcess(logging::Level::Info);
  logging::Error("Failed to fetch packages",
                 {{"error", std::string(1 << 20, 'x')}, {"server", "web-1"}});
  alerts.Stop(30s);
  const auto received = fake_.Requests();
  ASSERT_EQ(received.size(), 1u);
  const std::string message = MessageOf(received[0]);
  EXPECT_LE(message.size(), settings_.alerts.maxTextBytes);
  EXPECT_THAT(message, EndsWith("x... [truncated from 1048576 bytes] - server=web-1"));
}

TEST_F(AlertTest, DeadAlertServerNeitherHoldsTheLoggerNorTheShutdown) {
  fake_.Hang();
  settings_.ntfy.timeout = 500ms;  // a minute in the process; the bound is the same
  logging::AlertWorker& alerts = SetupLikeTheProcess(logging::Level::Info);
  for (int i = 0; i < 20; ++i) {
    logging::Error(fmt::format("Failed to refresh {}", i));  // would wait here if alerts did
  }
  const std::string text = log_.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20) << text;
  fake_.WaitForRequests(1);

  const auto started = std::chrono::steady_clock::now();
  alerts.Stop(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_LE(fake_.Requests().size(), 3u);
  EXPECT_THAT(log_.Text(), HasSubstr("msg=\"Alerts dropped at shutdown\""));
}

TEST_F(AlertTest, DevelopmentWritesErrorsButPostsNothing) {
  logging::AlertWorker& alerts = SetupLikeTheProcess(logging::Level::Info, "dev");
  logging::Error("Failed to migrate");
  alerts.Stop(30s);
  EXPECT_THAT(log_.Text(), HasSubstr("level=ERROR"));
  EXPECT_TRUE(fake_.Requests().empty());
}

}  // namespace
}  // namespace skyvane::ntfy
