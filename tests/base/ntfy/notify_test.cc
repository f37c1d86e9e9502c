#include "base/ntfy/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ntfy/basic_auth.h"
#include "tests/support/fake_ntfy.h"
#include "tests/support/log_capture.h"

namespace skyvane::ntfy {
namespace {

using skyvane::testing::FakeNtfy;
using ::testing::HasSubstr;
using ::testing::Not;

class NtfyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_ = Options{};
    options_.server = fake_.Url();
    options_.user = "ops";
    options_.password = "pa:ss";
    options_.topic = "alerts";
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Debug, .out = &out_, .alerts = {}});
  }
  void TearDown() override { logging::SetupLogging(logging::Options{}); }

  FakeNtfy fake_;
  Options options_;
  skyvane::testing::LockedBuffer log_;
  std::ostream out_{&log_};
};

TEST_F(NtfyTest, PublishesTheMessageWithCredentialsToTheConfiguredUrl) {
  Client(options_).SendMessage("Severe failure", "Time: x\nMessage: <b>&", 5);
  const auto received = fake_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/");
  EXPECT_EQ(received[0].contentType, "application/json");
  EXPECT_EQ(received[0].authorization, "Basic b3BzOnBhOnNz");
  EXPECT_EQ(received[0].body,
            R"({"topic":"alerts","message":"Time: x\nMessage: \u003cb\u003e\u0026",)"
            R"("title":"Severe failure","priority":5})");
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(NtfyTest, LeavesOutEmptyFieldsButAlwaysSendsTopicAndAuthorization) {
  struct Case {
    std::string title, message, topic;
    int priority;
    std::string want;
  };
  const Case cases[] = {
      {"", "m", "alerts", 3, R"({"topic":"alerts","message":"m","priority":3})"},
      {"t", "", "alerts", 0, R"({"topic":"alerts","title":"t"})"},
      {"t", "m", "", -1, R"({"topic":"","message":"m","title":"t"})"},
  };
  options_.user = "";
  options_.password = "";
  for (const Case& c : cases) {
    options_.topic = c.topic;
    Client(options_).SendMessage(c.title, c.message, c.priority);
  }
  const auto received = fake_.Requests();
  ASSERT_EQ(received.size(), std::size(cases));
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].body, cases[i].want);
    EXPECT_EQ(received[i].authorization, "Basic Og==");
  }
}

TEST_F(NtfyTest, FailuresBecomeOneWarningLineWithoutThePassword) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"server error", [&] { fake_.Answer(500, "oops"); },
       R"(msg="Failed to send notification" error="non-200 http response code from server: 500")"},
      {"redirect", [&] { fake_.Answer(302, ""); },
       R"(error="non-200 http response code from server: 302")"},
      {"undecodable answer", [&] { fake_.Answer(200, "not json"); },
       R"(msg="Failed to send notification" error="decoding answer from server)"},
      {"unreachable", [&] { options_.server = "http://127.0.0.1:1/"; },
       R"(msg="Failed to send notification" error=)"},
      {"empty url", [&] { options_.server = ""; }, R"(msg="Failed to send notification")"},
      {"bad url", [&] { options_.server = "http://ex ample.com/%zz"; },
       R"(msg="Failed to create publisher" error="parse \"http://ex ample.com/%zz\": )"},
      {"password in the url", [&] { options_.server = "http://ops:pa:ss@127.0.0.1:1/"; },
       R"(error="POST http://ops:xxxxx@127.0.0.1:1/: )"},
      {"password in a bad url", [&] { options_.server = "http://ops:pa:ss@ex ample.com/%zz"; },
       R"(error="parse \"http://ops:xxxxx@ex ample.com/%zz\": )"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    Client(options_).SendMessage("t", "m", 5);
    const std::string text = log_.Text();
    EXPECT_THAT(text, HasSubstr(c.want)) << c.name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    EXPECT_THAT(text, HasSubstr(" level=WARN ")) << c.name;
    EXPECT_THAT(text, Not(HasSubstr("pa:ss"))) << c.name;
    log_.str("");
  }
}

TEST_F(NtfyTest, ServerThatNeverAnswersEndsAtTheShorterTimeLimitWithAWarning) {
  struct Case {
    std::chrono::milliseconds configured, caller;
  };
  fake_.Hang();
  for (const Case c : {Case{std::chrono::milliseconds(200), std::chrono::milliseconds::max()},
                       Case{std::chrono::seconds(60), std::chrono::milliseconds(200)}}) {
    options_.timeout = c.configured;
    Client(options_).SendMessage("t", "m", 5, c.caller);  // would take a minute otherwise
  }
  EXPECT_EQ(fake_.Requests().size(), 2u);
  const std::string text = log_.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(text, HasSubstr(R"(level=WARN)"));
  EXPECT_THAT(text, HasSubstr(R"(msg="Failed to send notification" error=)"));
}

TEST_F(NtfyTest, FatalErrorNotificationIsSuppressedInDevelopmentOnly) {
  options_.environment = "dev";
  Client(options_).SendFatalErrorNotification("Severe failure", "m");
  EXPECT_TRUE(fake_.Requests().empty());

  options_.environment = "Dev";
  Client(options_).SendFatalErrorNotification("Severe failure", "m");
  const auto received = fake_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body,
            R"({"topic":"alerts","message":"m","title":"Severe failure","priority":5})");
}

TEST(BasicAuthorization, EncodesUserColonPasswordInStandardBase64) {
  EXPECT_EQ(BasicAuthorization("", ""), "Basic Og==");
  EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
  EXPECT_EQ(BasicAuthorization("ab", "c"), "Basic YWI6Yw==");
  EXPECT_EQ(BasicAuthorization("user", "\xff\xfe?>"), "Basic dXNlcjr//j8+");
}

}  // namespace
}  // namespace skyvane::ntfy
