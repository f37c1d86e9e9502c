#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/protocol/client.h"
#include "base/protocol/errors.h"
#include "base/protocol/satellite_requests.h"
#include "tests/base/protocol/fixture.h"

namespace skyvane::protocol {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Reply;

struct StreamRun {
  Status status;
  std::vector<std::string> messages;
};

// Runs the request in a task of its own, as the operations do, and collects every message
// until that task closes the channel.
StreamRun runStream(const Satellite& satellite, std::stop_token stop = {}) {
  sync::Channel<std::string> output;
  StreamRun run;
  std::jthread reader([&] {
    run.status = NewStreamingClient(satellite).SendStreamingRequest(
        NewRequest(requests::PackagesUpdate), output, stop);
    output.Close();
  });
  while (std::optional<std::string> message = output.Receive()) run.messages.push_back(*message);
  reader.join();
  return run;
}

class StreamingTest : public SatelliteTest {};

TEST_F(StreamingTest, DeliversEachMessageOnceInOrder) {
  fake_->Next(Reply::Lines({"202 STREAM", "ignored", "ignored", "203 STREAMING", "", "{\"line\":1}",
                            "", "203 STREAMING", "", "second", "", "201 FIN"}));
  StreamRun run = runStream(satellite());
  ASSERT_TRUE(run.status) << run.status.error().Text();
  EXPECT_THAT(run.messages, ElementsAre("{\"line\":1}", "second"));
  EXPECT_EQ(fake_->Requests().at(0).raw, "PKGS UPDATE V2\nToken: comm-token-7f3a\n");
}

TEST_F(StreamingTest, LineDirectlyBeforeTheEndLineIsDeliveredAgain) {
  fake_->Next(Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "last", "201 FIN"}));
  StreamRun run = runStream(satellite());
  ASSERT_TRUE(run.status);
  EXPECT_THAT(run.messages, ElementsAre("last", "last"));

  // Any other non-empty line before the end line counts too.
  fake_->Next(Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "one", "note", "201 FIN",
                            "203 STREAMING", "", "after the end"}));
  run = runStream(satellite());
  ASSERT_TRUE(run.status);
  EXPECT_THAT(run.messages, ElementsAre("one", "note"));
}

TEST_F(StreamingTest, BlankMessagesAreNotDeliveredButKeptUntrimmedOtherwise) {
  fake_->Next(Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "   ", "203 STREAMING", "",
                            "\t", "203 STREAMING", "", "  padded  ", "", "201 FIN"}));
  StreamRun run = runStream(satellite());
  ASSERT_TRUE(run.status);
  EXPECT_THAT(run.messages, ElementsAre("  padded  "));
}

TEST_F(StreamingTest, EndOfConnectionWithoutEndLineIsSuccess) {
  fake_->Next(Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "only"}));
  StreamRun run = runStream(satellite());
  ASSERT_TRUE(run.status);
  EXPECT_THAT(run.messages, ElementsAre("only"));
}

TEST_F(StreamingTest, BadBeginningsFailWithTheirOwnErrors) {
  struct Case {
    Reply reply;
    std::string error;
  };
  for (const Case& c : {Case{Reply::CloseAtOnce(), "EOF"},
                        Case{Reply::Plain(200, "OK", "{}"), "not a streaming response"},
                        Case{Reply::Lines({"202 STREAM now"}), "invalid response line"},
                        Case{Reply::Lines({"STREAM 202"}), "parsing \"STREAM\": invalid syntax"},
                        Case{Reply::Raw("\x7f\x45garbage\x00\x01"), "invalid response line"}}) {
    fake_->Next(c.reply);
    StreamRun run = runStream(satellite());
    ASSERT_FALSE(run.status) << c.error;
    EXPECT_EQ(run.status.error().Text(), c.error);
    EXPECT_TRUE(run.messages.empty());
  }
}

TEST_F(StreamingTest, EnormousLineFailsOnlyItsOwnExchange) {
  const std::string atLimit(MaxStreamLineBytes, 'm');
  fake_->Next(Reply::Stream({"small", atLimit}));
  StreamRun fits = runStream(satellite());
  ASSERT_TRUE(fits.status) << fits.status.error().Text();
  ASSERT_EQ(fits.messages.size(), 2u);
  EXPECT_EQ(fits.messages[1].size(), MaxStreamLineBytes);

  fake_->Next(Reply::EnormousLine("202 STREAM\n\n\n203 STREAMING\n\nbefore\n203 STREAMING\n\n",
                                  MaxStreamLineBytes + 1));
  StreamRun tooLong = runStream(satellite());
  ASSERT_FALSE(tooLong.status);
  EXPECT_EQ(tooLong.status.error().Kind(), ErrorKind::TooLarge);
  EXPECT_THAT(tooLong.messages, ElementsAre("before"));

  fake_->Next(Reply::Stream({"after"}));
  EXPECT_THAT(runStream(satellite()).messages, ElementsAre("after"));
}

// The configured line limit applies to streams too, and a line that never ends is cut there
// instead of being gathered for ever.
TEST_F(StreamingTest, ConfiguredLineLimitEndsAStreamWhoseLineNeverEnds) {
  Limits limits;
  limits.maxLineBytes = 64 * 1024;
  fake_->Next(Reply::EndlessLine("202 STREAM\n\n\n203 STREAMING\n\nbefore\n203 STREAMING\n\n"));
  StreamRun run = runStream(satellite(limits));
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Kind(), ErrorKind::TooLarge) << run.status.error().Text();
  EXPECT_THAT(run.messages, ElementsAre("before"));
}

TEST_F(StreamingTest, StoppingEndsTheStreamAndClosesTheConnection) {
  Reply endless = Reply::Lines({"202 STREAM", "", "", "203 STREAMING", "", "first"});
  endless.hold = true;
  endless.probe = true;
  fake_->Next(endless);

  std::stop_source stop;
  sync::Channel<std::string> output;
  Status status;
  std::jthread reader([&] {
    status =
        NewStreamingClient(satellite())
            .SendStreamingRequest(NewRequest(requests::DockerSingle), output, stop.get_token());
    output.Close();
  });
  EXPECT_EQ(output.Receive(), "first");
  stop.request_stop();
  EXPECT_EQ(output.Receive(), std::nullopt);
  reader.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Kind(), ErrorKind::Cancelled);
  EXPECT_EQ(status.error().Text(), "context canceled");
  EXPECT_TRUE(fake_->WaitForPeerClosed(10s));
}

TEST_F(StreamingTest, StoppingReleasesASenderWhoseReaderIsGone) {
  fake_->Next(Reply::Stream({"nobody reads this"}));
  std::stop_source stop;
  sync::Channel<std::string> output;
  Status status;
  std::jthread reader([&] {
    status =
        NewStreamingClient(satellite())
            .SendStreamingRequest(NewRequest(requests::SystemctlLogs), output, stop.get_token());
  });
  ASSERT_TRUE(fake_->WaitForRequests(1, 10s));
  stop.request_stop();
  reader.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Kind(), ErrorKind::Cancelled);
}

TEST(StreamingDial, StoppingAbandonsAConnectionAttempt) {
  auto stalled = testing::StalledListener::Start();
  ASSERT_TRUE(stalled) << stalled.error().Text();
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Satellite unanswered{"127.0.0.1", (*stalled)->Port(), kToken};
  unanswered.limits.connectTimeout = 60s;
  StreamRun run = runStream(unanswered, stop.get_token());
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Kind(), ErrorKind::Cancelled) << run.status.error().Text();
}

TEST(StreamingDial, RefusedConnectionIsTheDialError) {
  Satellite nowhere{"127.0.0.1", testing::RefusingPort(), kToken};
  StreamRun run = runStream(nowhere);
  ASSERT_FALSE(run.status);
  EXPECT_THAT(run.status.error().Text(), ::testing::StartsWith("dial tcp"));
}

}  // namespace
}  // namespace skyvane::protocol
