// What a broken or hostile satellite can do to a plain exchange: it ends, within its deadline and
// its size limits, with an error whose kind says why, and never with the part of an answer that
// arrived. The limits are small so each case ends in a fraction of a second.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>

#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "tests/base/protocol/fixture.h"

namespace skyvane::protocol {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using Json = nlohmann::json;

constexpr std::size_t KiB = 1024;

Limits smallLimits() {
  Limits limits;
  limits.connectTimeout = 5s;
  limits.exchangeTimeout = 400ms;
  limits.maxLineBytes = 128 * KiB;
  limits.maxAnswerBytes = 512 * KiB;
  return limits;
}

Reply heldOpen(Reply reply) {
  reply.hold = true;
  return reply;
}

class PlainBoundsTest : public SatelliteTest {
 protected:
  Result<Response<Json>> send(const Limits& limits, std::stop_token stop = {}) {
    return NewClient<Json>(satellite(limits))
        .SendRequest(NewRequest(requests::SysinfoListV3), stop);
  }
};

TEST_F(PlainBoundsTest, MisbehavingSatellitesFailWithTheKindThatSaysWhy) {
  struct Case {
    const char* what;
    Reply reply;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"silence", Reply::Silence(), ErrorKind::TimedOut},
      {"a status line, then silence", heldOpen(Reply::Plain(200, "OK")), ErrorKind::TimedOut},
      {"part of a body, then silence",
       heldOpen(Reply::Raw("200 OK\n{\"name\":\"web-1\",\n\"cores\":")), ErrorKind::TimedOut},
      // Each line well inside the deadline, the answer never complete.
      {"a trickle of short lines", Reply::Trickle("200 OK\n", "[1,", 50ms), ErrorKind::TimedOut},
      {"a flood of 64 KiB lines", Reply::Flood("200 OK\n", 64 * KiB), ErrorKind::TooLarge},
      {"an endless status line", Reply::EndlessLine(""), ErrorKind::TooLarge},
      {"an endless body line", Reply::EndlessLine("200 OK\n[\""), ErrorKind::TooLarge},
      {"part of a body, then an endless line", Reply::EndlessLine("200 OK\n[\"a\",\n"),
       ErrorKind::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->Next(c.reply);
    Result<Response<Json>> answer = send(smallLimits());
    ASSERT_FALSE(answer) << "answered " << answer->StatusCode;
    EXPECT_EQ(answer.error().Kind(), c.kind) << answer.error().Text();
  }
  // The texts the console and the logs show stay the ones they know.
  fake_->Next(Reply::Silence());
  EXPECT_EQ(send(smallLimits()).error().Text(), "read: i/o timeout");

  // None of it stays with the next exchange.
  fake_->Next(Reply::Json(200, "OK", Json{{"ok", true}}));
  Result<Response<Json>> next = send(smallLimits());
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->Payload, (Json{{"ok", true}}));
}

TEST_F(PlainBoundsTest, AnAnswerExactlyAtItsLimitsIsReadWhole) {
  const std::string status = "200 OK\n";
  Limits limits = smallLimits();
  limits.maxLineBytes = 64 * KiB;
  // One body line of exactly the line limit: a JSON string of that many bytes.
  const std::string body = "\"" + std::string(limits.maxLineBytes - 2, 'b') + "\"";
  limits.maxAnswerBytes = status.size() + body.size() + 1;

  struct Case {
    const char* what;
    std::string bytes;
    Limits limits;
    bool ok;
  };
  Limits lineShort = limits;
  --lineShort.maxLineBytes;
  Limits answerShort = limits;
  --answerShort.maxAnswerBytes;
  const Case cases[] = {
      {"at both limits", status + body + "\n", limits, true},
      {"one byte over the line limit", status + body + "\n", lineShort, false},
      {"one byte over the answer limit", status + body + "\n", answerShort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->Next(Reply::Raw(c.bytes));
    Result<Response<Json>> answer = send(c.limits);
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error().Text();
      EXPECT_EQ(answer->Payload.get<std::string>().size(), limits.maxLineBytes - 2);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().Kind(), ErrorKind::TooLarge) << answer.error().Text();
    }
  }
}

TEST_F(PlainBoundsTest, StoppingWhileTheSatelliteIsSilentShutsTheConnectionAtOnce) {
  Reply silent = Reply::Silence();
  silent.probe = true;
  fake_->Next(silent);
  Limits patient = smallLimits();
  patient.exchangeTimeout = 60s;
  std::stop_source stop;
  std::jthread canceller([&] {
    if (fake_->WaitForRequests(1, 10s)) stop.request_stop();
  });
  Result<Response<Json>> answer = send(patient, stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Kind(), ErrorKind::Cancelled) << answer.error().Text();
  EXPECT_EQ(answer.error().Text(), "context canceled");
  EXPECT_TRUE(fake_->WaitForPeerClosed(10s));
}

TEST_F(PlainBoundsTest, AStopThatCameFirstSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  Result<Response<Json>> answer = send(smallLimits(), stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Kind(), ErrorKind::Cancelled) << answer.error().Text();
  EXPECT_TRUE(fake_->Requests().empty() || fake_->Requests().front().raw.empty());
}

TEST(PlainDial, StoppingAbandonsAConnectionAttempt) {
  auto stalled = testing::StalledListener::Start();
  ASSERT_TRUE(stalled) << stalled.error().Text();
  Satellite unanswered{"127.0.0.1", (*stalled)->Port(), kToken};
  unanswered.limits.connectTimeout = 60s;
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Result<Response<Json>> answer =
      NewClient<Json>(unanswered).SendRequest(NewRequest(requests::Reboot), stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Kind(), ErrorKind::Cancelled) << answer.error().Text();
}

TEST(Limits, EveryLimitMustBePositive) {
  EXPECT_TRUE(Validate(Limits{}));
  struct Case {
    Limits limits;
    const char* setting;
  };
  Limits connect, exchange, line, answer;
  connect.connectTimeout = 0ms;
  exchange.exchangeTimeout = -1ms;
  line.maxLineBytes = 0;
  answer.maxAnswerBytes = 0;
  for (const Case& c :
       {Case{connect, "SATELLITE_CONNECT_TIMEOUT"}, Case{exchange, "SATELLITE_READ_TIMEOUT"},
        Case{line, "SATELLITE_MAX_LINE_BYTES"}, Case{answer, "SATELLITE_MAX_ANSWER_BYTES"}}) {
    Status valid = Validate(c.limits);
    ASSERT_FALSE(valid) << c.setting;
    EXPECT_EQ(valid.error().Kind(), ErrorKind::InvalidInput);
    EXPECT_THAT(valid.error().Text(), ::testing::HasSubstr(c.setting));
  }
}

}  // namespace
}  // namespace skyvane::protocol
