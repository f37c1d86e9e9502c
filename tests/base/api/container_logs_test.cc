// Container logs over HTTP against a scripted satellite: the snapshot with the online flag its
// failures leave, and the live log with everything it holds while it runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/base/api/satellite_fixture.h"
#include "tests/base/api/live_stream.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* Snapshot = "/api/management/server/m1/container/web/nginx/logs";
constexpr const char* Live = "/api/streaming/server/m1/docker/web/nginx/logs";

// One log entry as the satellite sends it: a JSON object holding only a message.
std::string entry(const std::string& message) { return json{{"message", message}}.dump(); }

class ContainerLogsTest : public SatelliteApiTest {};

TEST_F(ContainerLogsTest, SnapshotAnswersTheSatelliteEntriesAndMarksTheServerOnFailure) {
  // The second entry holds a < so the answer shows how it is escaped.
  satellite_->Next(Reply::Plain(200, "OK", "[" + entry("GET / 200") + ",\n" + entry("a<b") + "]"));
  auto answer = Call("GET", Snapshot, Operator());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"([{"message":"GET / 200"},{"message":"a\u003cb"}])"
                         "\n");
  const ReceivedRequest sent = satellite_->Requests().back();
  EXPECT_EQ(sent.requestLine, "DOCKER LOGS V2");
  // Payloads are compared as parsed JSON, so key order does not matter. stream false marks the
  // snapshot request.
  EXPECT_EQ(parse(sent.payload), parse(R"({"group":"web","container":"nginx","stream":false})"));

  satellite_->Next(Reply::Plain(200, "OK", "[]"));
  EXPECT_EQ(Call("GET", Snapshot, Operator()).body, "[]\n");
  satellite_->Next(Reply::Plain(200, "OK"));
  // An OK reply without a body is answered as null. A device token may read the snapshot as well.
  EXPECT_EQ(Call("GET", Snapshot, Device()).body, "null\n");

  // An error status fails like an answer that does not decode: the satellite is there.
  for (const auto& [reply, network] : std::vector<std::pair<Reply, bool>>{
           {Reply::Plain(500, "ERROR", "[" + entry("x") + "]"), false},
           {Reply::Plain(200, "OK", "{not json"), false},
           {Reply::Silence(), true}}) {
    // Each case starts from the opposite of the flag it must end with. An answered request, even a
    // failing one, leaves the server online, while a silent satellite leaves it offline.
    setOnline(network);
    satellite_->Next(reply);
    auto failed = Call("GET", Snapshot, Operator());
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(parse(failed.body)["message"], "Failed to fetch logs");
    EXPECT_EQ(LoadServer("m1")->isOnline, !network);
  }
  EXPECT_NE(log_.Text().find("Failed to send request to server"), std::string::npos);
  // The group name is written into the failure log line.
  EXPECT_NE(log_.Text().find("group=web"), std::string::npos) << log_.Text();

  setOnline(true);
  // A failed dial also fails the snapshot and clears the online flag.
  dialNowhere();
  EXPECT_EQ(Call("GET", Snapshot, Operator()).status, 500);
  EXPECT_FALSE(LoadServer("m1")->isOnline);
}

TEST_F(ContainerLogsTest, LiveLogRelaysEntriesUntilTheSatelliteEndsItAndSkipsOtherLines) {
  // Of the five lines, only three are well-formed entries. Plain text and a message that is a
  // number are skipped, and the first of them is logged.
  satellite_->Next(Reply::Stream(
      {entry("starting"), "not json", R"({"message":7})", entry("<script>&"), entry("ready")}));
  // The flag is set offline first to show the live log leaves it alone even when the satellite
  // answers.
  setOnline(false);
  auto answer = Call("GET", Live, Operator());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
  // Each entry becomes one data line followed by a blank line, escaped as in the snapshot.
  EXPECT_EQ(answer.body,
            "data: {\"message\":\"starting\"}\n\n"
            "data: {\"message\":\"\\u003cscript\\u003e\\u0026\"}\n\n"
            "data: {\"message\":\"ready\"}\n\n");
  EXPECT_FALSE(LoadServer("m1")->isOnline);  // the live log never touches the flag

  const ReceivedRequest sent = satellite_->Requests().back();
  EXPECT_EQ(sent.requestLine, "DOCKER LOGS V2");
  EXPECT_EQ(parse(sent.payload), parse(R"({"group":"web","container":"nginx","stream":true})"));
  EXPECT_NE(log_.Text().find("Failed to parse docker log entry"), std::string::npos);
  EXPECT_NE(log_.Text().find("not json"), std::string::npos);
}

TEST_F(ContainerLogsTest, AnUnreachableSatelliteGivesAnEmptyLiveLog) {
  // A failed dial still answers 200 with an empty event stream. The error only reaches the log,
  // possibly after the answer, which is why the test waits for it.
  dialNowhere();
  auto answer = Call("GET", Live, Operator());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(answer.body, "");
  EXPECT_TRUE(log_.WaitFor("Failed to stream docker logs"));
}

TEST_F(ContainerLogsTest, ABrowserThatLeavesReleasesTheSatelliteConnectionAndBothTasks) {
  // The trickling reply keeps the live log open until the browser leaves. The third event read
  // below is a tick entry.
  satellite_->On("DOCKER LOGS V2",
                 Reply::Trickle("202 STREAM\n\n\n", "203 STREAMING\n\n" + entry("tick"), 5ms));
  // Whatever the first request starts for good (the disconnect watcher) counts as before.
  EXPECT_EQ(Call("GET", "/api/management/server/m1", Operator()).status, 200);
  // Holdings are measured after a first request, so whatever that request starts for the rest of
  // the run counts as baseline.
  const Holdings before = HoldingsNow(App().Pool());

  {
    Browser browser(Port(), Live, Operator());
    ASSERT_TRUE(browser.ReadEvents(3));
    EXPECT_EQ(Events(browser.Received())[2], parse(entry("tick")));
    browser.Leave();
    const auto left = std::chrono::steady_clock::now();
    // Leaving must close the one satellite connection and return pool holdings to the baseline
    // within a second of the browser leaving.
    EXPECT_TRUE(satellite_->WaitForPeersClosed(1, 1s));
    EXPECT_TRUE(ReleasedWithin(App().Pool(), before, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
  }

  // Ten rounds of ten device browsers follow, each destroyed at the end of its round. With the
  // first browser, that makes 101 satellite connections that must all close.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int i = 0; i < 10; ++i) {
      browsers.push_back(std::make_unique<Browser>(Port(), Live, Device()));
    }
    for (auto& browser : browsers) ASSERT_TRUE(browser->ReadEvents(2));
  }
  EXPECT_TRUE(satellite_->WaitForPeersClosed(101, 5s));
  EXPECT_TRUE(ReleasedWithin(App().Pool(), before, 5s));
  // None of these departures may be logged as a streaming failure.
  EXPECT_EQ(log_.Text().find("Failed to stream docker logs"), std::string::npos) << log_.Text();
}

}  // namespace
}  // namespace skyvane::testing
