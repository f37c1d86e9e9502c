// Systemd units over HTTP against a scripted satellite and a real database: the unit commands
// with the online flag they leave, the list and the journal snapshot, unit names from the URL,
// and the live journal with everything it holds while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "lib/pg/pool.h"
#include "tests/base/api/live_stream.h"
#include "tests/base/api/satellite_fixture.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;

// Opening of a streamed satellite reply, for tests that write the stream bytes themselves instead
// of going through Reply::Stream.
const std::string StreamHead = "202 STREAM\n\n\n";

std::string entry(int n) {
  return nlohmann::json{{"timestamp", "2026-12-15T10:00:0" + std::to_string(n % 10) + "Z"},
                        {"priority", 6},
                        {"message", "line " + std::to_string(n)}}
      .dump();
}

// Frames one message as a streaming chunk; block("") gives only the header, which opens a message
// whose content follows separately.
std::string block(const std::string& message) { return "203 STREAMING\n\n" + message; }

// holdings() snapshots what the app holds through its database pool; releasedWithin reports
// whether the app is back to such a snapshot within the limit.
class SystemctlTest : public SatelliteApiTest {
 protected:
  Holdings holdings() { return HoldingsNow(App().Pool()); }

  bool releasedWithin(const Holdings& before, std::chrono::milliseconds limit) {
    return ReleasedWithin(App().Pool(), before, limit);
  }

  // Streaming journal route for nginx.service, shared by the live-journal tests.
  static constexpr const char* Live = "/api/streaming/server/m1/systemctl/nginx.service/logs";
};

// One unit command: its route suffix, the request line the satellite must receive, and the message
// the API answers with on failure.
struct Command {
  const char* path;  // after /api/management/server/m1/systemctl/nginx.service
  const char* requestLine;
  const char* failure;
};

// Each command below is crossed with every OnlineCase in the test.
const Command Commands[] = {
    {"/start", "SYSTEMCTL START V2", "Failed to start unit"},
    {"/stop", "SYSTEMCTL STOP V2", "Failed to stop unit"},
    {"/restart", "SYSTEMCTL RESTART V2", "Failed to restart unit"},
    {"/enable", "SYSTEMCTL ENABLE V2", "Failed to enable unit"},
    {"/disable", "SYSTEMCTL DISABLE V2", "Failed to disable unit"},
};

// Untouched means the flag keeps its starting value; Online and Offline mean the call must write
// that value.
enum class Flag { Untouched, Online, Offline };

// One satellite behaviour with the HTTP status and online flag it must produce.
struct OnlineCase {
  const char* name;
  std::function<Reply()> reply;  // nullopt-like: empty function dials a refusing port
  int status;
  Flag flag;
};

// Any answer from the satellite, even an error or garbage, shows the server online; silence or a
// refused connection marks it offline; success leaves the flag alone, and a close with no answer
// counts as success.
TEST_F(SystemctlTest, UnitCommandsMarkTheServerByHowTheyFail) {
  const OnlineCase cases[] = {
      {"accepted", [] { return Reply::Plain(204, "OK"); }, 204, Flag::Untouched},
      {"200 is a success too", [] { return Reply::Plain(200, "OK"); }, 204, Flag::Untouched},
      {"error status", [] { return Reply::Plain(500, "FAILED"); }, 500, Flag::Online},
      {"unknown unit", [] { return Reply::Plain(404, "NOTFOUND"); }, 500, Flag::Online},
      {"closed without a word", [] { return Reply::CloseAtOnce(); }, 204, Flag::Untouched},
      {"unreadable status line", [] { return Reply::Raw("garbage\n"); }, 500, Flag::Online},
      {"body is not JSON", [] { return Reply::Plain(200, "OK", "{not json"); }, 500, Flag::Online},
      {"silent past the time limit", [] { return Reply::Silence(); }, 500, Flag::Offline},
      {"connection refused", nullptr, 500, Flag::Offline},
  };
  for (const Command& command : Commands) {
    for (const OnlineCase& c : cases) {
      SCOPED_TRACE(std::string(command.path) + ": " + c.name);
      // With no reply to script, the server row is pointed at a refusing port instead of the
      // satellite.
      const int port = c.reply ? satellite_->Port() : RefusingPort();
      ASSERT_TRUE(Db().Exec("update servers set communication_port = $1", port));
      // Exactly one reply is queued for this one call.
      if (c.reply) satellite_->Next(c.reply());
      // The flag starts opposite to what the case should leave, so every write shows.
      const bool startOnline = c.flag != Flag::Online;
      setOnline(startOnline);
      // Requests accumulate across all cases, so this call's request is found as count before + 1.
      const auto before = satellite_->Requests().size();

      auto answer = Call(
          "PUT", std::string("/api/management/server/m1/systemctl/nginx.service") + command.path,
          Operator());
      EXPECT_EQ(answer.status, c.status) << answer.body;
      if (c.status == 500) {
        EXPECT_EQ(parse(answer.body)["message"], command.failure);
      } else {
        EXPECT_TRUE(answer.body.empty());
      }
      // Example: "error status" is Flag::Online, so it starts offline and must end online;
      // "accepted" is Untouched, starts online and must stay online.
      const bool expectOnline = c.flag == Flag::Untouched ? startOnline : c.flag == Flag::Online;
      EXPECT_EQ(LoadServer("m1")->isOnline, expectOnline);
      if (c.reply) {
        // Waited for so that back() is this call's request and not an earlier one.
        ASSERT_TRUE(satellite_->WaitForRequests(before + 1, 2s));
        const ReceivedRequest sent = satellite_->Requests().back();
        EXPECT_EQ(sent.requestLine, command.requestLine);
        // The unit name travels as a JSON string.
        EXPECT_EQ(sent.payload, R"("nginx.service")");
        EXPECT_EQ(sent.token, "comm-token-m1");
      }
    }
  }
  // Checked once after all loops: restart failures log this text.
  EXPECT_NE(log_.Text().find("Failed to restart systemd unit"), std::string::npos);
}

// The unit list and the journal snapshot are passed through as the satellite sent them; a reply
// that arrives but is malformed or an error still marks the server online, and only an unreachable
// satellite marks it offline.
TEST_F(SystemctlTest, ListAndSnapshotAnswerWhatTheSatelliteSent) {
  const nlohmann::json units = nlohmann::json::array({
      {{"name", "ssh.service"},
       {"description", "OpenBSD Secure Shell server"},
       {"type", "service"},
       {"running", true},
       {"enabled", true}},
      {{"name", "apt-daily.timer"},
       {"description", "Daily apt download activities"},
       {"type", "timer"},
       {"running", false},
       {"enabled", true}},
  });
  satellite_->Next(Reply::Json(200, "OK", units));
  auto list = Call("GET", "/api/management/server/m1/systemctl", Device());
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(parse(list.body), units);
  EXPECT_EQ(satellite_->Requests().back().requestLine, "SYSTEMCTL LIST V2");
  EXPECT_EQ(satellite_->Requests().back().payload, "");

  const std::string logs = "/api/management/server/m1/systemctl/ssh.service/logs";
  // Two entries split by ",\n" must come back as a two-element array.
  satellite_->Next(Reply::Plain(200, "OK", "[" + entry(1) + ",\n" + entry(2) + "]"));
  auto snapshot = Call("GET", logs, Operator());
  EXPECT_EQ(snapshot.status, 200);
  auto doc = parse(snapshot.body);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0], parse(entry(1)));
  EXPECT_EQ(doc[1]["message"], "line 2");
  EXPECT_EQ(satellite_->Requests().back().requestLine, "SYSTEMCTL LOGS V2");
  EXPECT_EQ(parse(satellite_->Requests().back().payload),
            parse(R"({"unit":"ssh.service","stream":false})"));

  satellite_->Next(Reply::Plain(200, "OK", "[]"));
  // An empty list comes back as "[]" followed by a newline.
  EXPECT_EQ(Call("GET", logs, Operator()).body, "[]\n");

  // Started offline so that an arriving but unparsable reply visibly sets the flag to online.
  setOnline(false);
  satellite_->Next(Reply::Plain(200, "OK", R"({"not":"a list"})"));
  auto broken = Call("GET", logs, Operator());
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(parse(broken.body)["message"], "Failed to fetch logs");
  EXPECT_TRUE(LoadServer("m1")->isOnline);

  // An error status is a failure, also when it comes without a body.
  for (const char* path : {"/api/management/server/m1/systemctl", logs.c_str()}) {
    SCOPED_TRACE(path);
    setOnline(false);
    satellite_->Next(Reply::Plain(500, "ERROR"));
    auto refused = Call("GET", path, Operator());
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_TRUE(LoadServer("m1")->isOnline);
  }

  // The only case in this test that must leave the server offline.
  ASSERT_TRUE(Db().Exec("update servers set communication_port = $1", RefusingPort()));
  auto unreachable = Call("GET", "/api/management/server/m1/systemctl", Operator());
  EXPECT_EQ(unreachable.status, 500);
  EXPECT_EQ(parse(unreachable.body)["message"], "Failed to list units");
  EXPECT_FALSE(LoadServer("m1")->isOnline);
}

// Every bad name is refused with 400 before any satellite request is made, on both command and log
// routes, and the message states which rule it broke.
TEST_F(SystemctlTest, OnlySystemdUnitNamesReachTheSatellite) {
  // 248 + 8 = 256 characters, one past the 255 limit.
  const std::string tooLong = std::string(248, 'a') + ".service";
  const std::pair<const char*, const char*> refused[] = {
      {"bad%20name.service", "holds a character other than"},
      {"bad%0Aname.service", "holds a character other than"},
      {"x%0D%0AToken:%20stolen", "holds a character other than"},
      {"na%22me.service", "holds a character other than"},
      {"%C3%A9t%C3%A9.service", "holds a character other than"},
      {"a%09b.service", "holds a character other than"},
      {tooLong.c_str(), "longer than 255 characters"},
      // systemctl would read these as options.
      {"--now.service", "begins with '-'"},
      {"-H.service", "begins with '-'"},
      {"-.mount", "begins with '-'"},
      {"nginx", "does not end in a unit type"},
      {".service", "begins with '.' or '@'"},
  };
  const char* routes[] = {"/api/management/server/m1/systemctl/{}/start",
                          "/api/management/server/m1/systemctl/{}/disable",
                          "/api/management/server/m1/systemctl/{}/logs",
                          "/api/streaming/server/m1/systemctl/{}/logs"};
  for (const char* route : routes) {
    for (const auto& [name, reason] : refused) {
      std::string path = route;
      // The name is put in still URL-encoded, so decoding happens on the server side.
      path.replace(path.find("{}"), 2, name);
      SCOPED_TRACE(path);
      // Only the log routes are GET; the command routes are PUT.
      auto answer = Call(path.find("/logs") == std::string::npos ? "PUT" : "GET", path, Operator());
      EXPECT_EQ(answer.status, 400);
      const std::string message = parse(answer.body)["message"];
      EXPECT_EQ(message.rfind("Invalid unit name: ", 0), 0u) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
  }
  // No refused name reached the satellite on any route.
  EXPECT_TRUE(satellite_->Requests().empty());

  // Template instances and escapes are units too.
  const std::string longest = std::string(247, 'b') + ".service";
  const std::pair<const char*, const char*> accepted[] = {
      {"getty@tty1.service", R"("getty@tty1.service")"},
      {"a-b.mount", R"("a-b.mount")"},
      {"dev-disk-by%5Cx2duuid.swap", R"("dev-disk-by\\x2duuid.swap")"},
      {longest.c_str(), nullptr},
  };
  for (const auto& [name, payload] : accepted) {
    SCOPED_TRACE(name);
    const auto before = satellite_->Requests().size();
    auto answer =
        Call("PUT", std::string("/api/management/server/m1/systemctl/") + name + "/stop", Device());
    EXPECT_EQ(answer.status, 204);
    ASSERT_EQ(satellite_->Requests().size(), before + 1);
    if (payload) {
      EXPECT_EQ(satellite_->Requests().back().payload, payload);
    }
  }
}

// A line that is not JSON and one whose priority is a string are dropped and logged; the two real
// entries become two events, in order.
TEST_F(SystemctlTest, LiveJournalRelaysEntriesAndSkipsLinesThatAreNotEntries) {
  satellite_->Next(Reply::Stream({entry(1), "not json", R"({"priority":"high"})", entry(2)}));
  auto answer = Call("GET", Live, Operator());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
  auto got = Events(answer.body);
  ASSERT_EQ(got.size(), 2u) << answer.body;
  EXPECT_EQ(got[0], parse(entry(1)));
  EXPECT_EQ(got[1], parse(entry(2)));
  // This stream ends at once, so no keep-alive comment line is expected in the body.
  EXPECT_EQ(answer.body.find(": keep-alive"), std::string::npos);

  const ReceivedRequest sent = satellite_->Requests().back();
  EXPECT_EQ(sent.requestLine, "SYSTEMCTL LOGS V2");
  EXPECT_EQ(parse(sent.payload), parse(R"({"unit":"nginx.service","stream":true})"));
  EXPECT_NE(log_.Text().find("Failed to parse journal entry"), std::string::npos);
  EXPECT_NE(log_.Text().find("not json"), std::string::npos) << log_.Text();
}

TEST_F(SystemctlTest, AnEnormousLineEndsTheLiveJournalWithAnError) {
  // Lowered to 64 KiB so the endless line reaches the limit quickly.
  App().Satellite().maxLineBytes = 64 * 1024;
  // One entry, then a message line that never ends: the reader stops at the limit instead of
  // buffering what the satellite sends.
  satellite_->Next(Reply::EndlessLine(StreamHead + block(entry(1)) + "\n" + block("")));
  auto answer = Call("GET", Live, Operator());
  EXPECT_EQ(answer.status, 200);
  auto got = Events(answer.body);
  ASSERT_EQ(got.size(), 1u) << answer.body;
  EXPECT_EQ(got[0]["message"], "line 1");
  // Waited for rather than read at once, as the failure can be logged after the body has been
  // read.
  EXPECT_TRUE(log_.WaitFor("Failed to stream journal"));
  EXPECT_NE(log_.Text().find("line too long"), std::string::npos) << log_.Text();
}

// A refused connection still answers 200 with event-stream headers, but sends no events.
TEST_F(SystemctlTest, AnUnreachableSatelliteGivesAnEmptyLiveJournal) {
  ASSERT_TRUE(Db().Exec("update servers set communication_port = $1", RefusingPort()));
  auto answer = Call("GET", Live, Operator());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(answer.body, "");
}

TEST_F(SystemctlTest, ABrowserThatLeavesReleasesTheSatelliteConnectionAndBothTasks) {
  // On answers every journal request, unlike Next, so each of the browsers below gets its own
  // trickling stream.
  satellite_->On("SYSTEMCTL LOGS V2",
                 Reply::Trickle(StreamHead, block(entry(1)), std::chrono::milliseconds(5)));
  // Whatever the first request starts for good (curl, the disconnect watcher) counts as before.
  EXPECT_EQ(Call("GET", "/api/management/server/m1", Operator()).status, 200);
  // Snapshot taken only after the warm-up call, so lasting setup does not count as a leak.
  const Holdings before = holdings();

  {
    Browser browser(Port(), Live, Operator());
    // Three events prove the stream is live before the browser leaves.
    ASSERT_TRUE(browser.ReadEvents(3));
    browser.Leave();
    const auto left = std::chrono::steady_clock::now();
    // The satellite seeing its peer close shows the app dropped its side of the stream.
    EXPECT_TRUE(satellite_->WaitForPeersClosed(1, 1s));
    EXPECT_TRUE(releasedWithin(before, 1s));
    // All of the release must happen within a second of the browser leaving.
    EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
  }

  // A hundred more, ten at a time.
  for (int round = 0; round < 10; ++round) {
    // Each round's browsers go out of scope at the end of the round.
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int i = 0; i < 10; ++i)
      browsers.push_back(std::make_unique<Browser>(Port(), Live, Device()));
    for (auto& browser : browsers) ASSERT_TRUE(browser->ReadEvents(2));
  }
  // 101 closed peers: the first browser plus the hundred.
  EXPECT_TRUE(satellite_->WaitForPeersClosed(101, 5s));
  EXPECT_TRUE(releasedWithin(before, 5s));
  // Browsers leaving is not a stream failure and must not be logged as one.
  EXPECT_EQ(log_.Text().find("Failed to stream journal"), std::string::npos) << log_.Text();
}

}  // namespace
}  // namespace skyvane::testing
