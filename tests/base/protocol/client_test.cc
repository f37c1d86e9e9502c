#include "base/protocol/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/protocol/errors.h"
#include "base/protocol/resolver.h"
#include "base/protocol/satellite_requests.h"
#include "tests/base/protocol/fixture.h"

namespace skyvane::protocol {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using Json = nlohmann::json;

class ClientTest : public SatelliteTest {
 protected:
  template <class T = Json>
  Result<Response<T>> send(const Request& request) {
    return NewClient<T>(satellite()).SendRequest(request);
  }
};

TEST_F(ClientTest, SendsExactBytesAndHalfClosesAfterwards) {
  Request add = NewRequest(requests::PackagesAdd);
  add.SetPayload(std::vector<std::string>{"htop"});
  ASSERT_TRUE(send(NewRequest(requests::Reboot)));
  ASSERT_TRUE(send(add));

  // The fake reads up to the half-close, so each recorded request is the whole request.
  std::vector<testing::ReceivedRequest> got = fake_->Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].raw, "SYSMGMT REBOOT V2\nToken: comm-token-7f3a\n");
  EXPECT_EQ(got[1].raw, "PKGS ADD V2\nToken: comm-token-7f3a\n\n[\"htop\"]\n");
  EXPECT_EQ(got[1].requestLine, "PKGS ADD V2");
  EXPECT_EQ(got[1].token, kToken);
  EXPECT_EQ(got[1].payload, "[\"htop\"]");
}

TEST_F(ClientTest, JoinsBodyLinesAndDecodesThePayload) {
  fake_->Next(Reply::Lines({"200 OK", "{\"name\":\"web-1\",", "\"cores\":[1,2]}"}));
  Result<Response<Json>> answer = send(NewRequest(requests::SysinfoListV3));
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->StatusCode, 200);
  EXPECT_EQ(answer->StatusText, "OK");
  EXPECT_EQ(answer->Payload, Json::parse(R"({"name":"web-1","cores":[1,2]})"));

  // CR LF line ends, and a typed result.
  fake_->Next(Reply::Raw("200 OK\r\n[\"a\",\r\n\"b\"]\r\n"));
  Result<Response<std::vector<std::string>>> typed =
      send<std::vector<std::string>>(NewRequest(requests::PackagesList));
  ASSERT_TRUE(typed) << typed.error().Text();
  EXPECT_THAT(typed->Payload, ::testing::ElementsAre("a", "b"));
}

TEST_F(ClientTest, ReturnsAnyWellFormedStatusWithEmptyPayloadWhenNoBody) {
  fake_->Next(Reply::Plain(500, "FAILED"));
  Result<Response<std::vector<std::string>>> answer =
      send<std::vector<std::string>>(NewRequest(requests::FirewallEnable));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->StatusCode, 500);
  EXPECT_EQ(answer->StatusText, "FAILED");
  EXPECT_TRUE(answer->Payload.empty());
}

TEST_F(ClientTest, ClosingWithoutAWordIsSuccessWithoutPayload) {
  fake_->Next(Reply::CloseAtOnce());
  Result<Response<Json>> answer = send(NewRequest(requests::DockerCheck));
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->StatusCode, StatusCodeSuccess);
  EXPECT_EQ(answer->StatusText, "204 ");
  EXPECT_TRUE(answer->Payload.is_null());
}

TEST_F(ClientTest, MalformedStatusLinesAreInvalidResponseLines) {
  for (const char* line : {"200 OK now", "OK", "abc OK", "\x01\x02garbage", ""}) {
    fake_->Next(Reply::Lines({line, "{}"}));
    Result<Response<Json>> answer = send(NewRequest(requests::SysinfoListV2));
    ASSERT_FALSE(answer) << line;
    EXPECT_EQ(answer.error().Text(), "invalid response line") << line;
    EXPECT_EQ(answer.error().Kind(), ErrorKind::Protocol) << line;
  }
}

TEST_F(ClientTest, BodyThatIsNotJsonForTheResultIsADecodingError) {
  struct Case {
    Reply reply;
    const char* what;
  };
  for (const Case& c : {Case{Reply::Plain(200, "OK", "not json"), "garbage"},
                        Case{Reply::Raw("200 OK\n{\"name\":\"web"), "truncated"},
                        Case{Reply::Plain(200, "OK", "{\"a\":1}"), "wrong type"}}) {
    fake_->Next(c.reply);
    Result<Response<std::vector<std::string>>> answer =
        send<std::vector<std::string>>(NewRequest(requests::PackagesList));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_NE(answer.error().Text(), "invalid response line") << c.what;
  }
  // The failures stayed with their own exchanges.
  fake_->Next(Reply::Json(200, "OK", Json::array({"ok"})));
  EXPECT_TRUE(send<std::vector<std::string>>(NewRequest(requests::PackagesList)));
}

TEST_F(ClientTest, PlainLinesMayByDefaultFarExceedTheStreamingLimit) {
  const std::string big(MaxStreamLineBytes + 1024, 'p');
  fake_->Next(Reply::Raw("200 OK\n[\"" + big + "\"]\n"));
  Result<Response<std::vector<std::string>>> answer =
      send<std::vector<std::string>>(NewRequest(requests::PackagesList));
  ASSERT_TRUE(answer) << answer.error().Text();
  ASSERT_EQ(answer->Payload.size(), 1u);
  EXPECT_EQ(answer->Payload[0].size(), big.size());
}

TEST_F(ClientTest, ASilentSatelliteHoldsOnlyItsOwnExchange) {
  fake_->On(requests::DockerCheck.Line(), Reply::Silence());
  fake_->SetDefault(Reply::Json(200, "OK", Json{{"ok", true}}));
  Limits limits;
  limits.exchangeTimeout = 1s;
  std::jthread stuck([&] {
    EXPECT_FALSE(NewClient<Json>(satellite(limits)).SendRequest(NewRequest(requests::DockerCheck)));
  });
  ASSERT_TRUE(fake_->WaitForRequests(1, 10s));

  std::vector<std::jthread> others;
  for (int i = 0; i < 10; ++i) {
    others.emplace_back([&] {
      Result<Response<Json>> answer = send(NewRequest(requests::SysinfoListV3));
      ASSERT_TRUE(answer) << answer.error().Text();
      EXPECT_EQ(answer->Payload, (Json{{"ok", true}}));
    });
  }
}

TEST(ClientDial, RefusedConnectionIsTheDialError) {
  Satellite nowhere{"127.0.0.1", testing::RefusingPort(), kToken};
  Result<Response<Json>> answer =
      NewClient<Json>(nowhere).SendRequest(NewRequest(requests::Reboot));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().Text(), ::testing::StartsWith("dial tcp 127.0.0.1:"));
  EXPECT_EQ(answer.error().Kind(), ErrorKind::Unavailable);

  Satellite badPort{"127.0.0.1", 70000, kToken};
  Status connected = NewClient<Json>(badPort).Connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Kind(), ErrorKind::InvalidInput);
}

TEST(ClientDial, ConnectingGivesUpAfterTheConnectTimeLimit) {
  auto stalled = testing::StalledListener::Start();
  ASSERT_TRUE(stalled) << stalled.error().Text();
  Satellite unanswered{"127.0.0.1", (*stalled)->Port(), kToken};
  unanswered.limits.connectTimeout = 200ms;
  Status connected = NewClient<Json>(unanswered).Connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Kind(), ErrorKind::TimedOut) << connected.error().Text();
  EXPECT_THAT(connected.error().Text(), ::testing::EndsWith("i/o timeout"));
}

TEST(ClientDial, ResolvesHostNames) {
  auto fake = testing::FakeSatellite::Start();
  ASSERT_TRUE(fake) << fake.error().Text();
  (*fake)->Next(Reply::Json(200, "OK", Json{{"named", true}}));
  Resolver resolver({.threads = 1, .queue = 1});
  Satellite named{"localhost", (*fake)->Port(), kToken, Limits{.resolver = &resolver}};
  Result<Response<Json>> answer =
      NewClient<Json>(named).SendRequest(NewRequest(requests::SysinfoListV3));
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->Payload, (Json{{"named", true}}));
}

TEST(ClientDial, ReachesIpv6Loopback) {
  if (!testing::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
  auto fake = testing::FakeSatellite::Start("::1");
  ASSERT_TRUE(fake) << fake.error().Text();
  (*fake)->Next(Reply::Json(200, "OK", Json{{"v6", true}}));
  Satellite v6{"::1", (*fake)->Port(), kToken};
  Result<Response<Json>> answer =
      NewClient<Json>(v6).SendRequest(NewRequest(requests::SysinfoListV3));
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->Payload, (Json{{"v6", true}}));
}

}  // namespace
}  // namespace skyvane::protocol
