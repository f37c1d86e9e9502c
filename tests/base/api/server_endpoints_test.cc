// The server endpoints of the management API against a real database, and reboot and shutdown
// against a scripted satellite.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/database/mapper.h"
#include "lib/http/client.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

// Only m2 has Docker available, so the docker-only filter must return m2 alone.
class ServerEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    AddServer("m1");
    AddServer("m2");
    ASSERT_TRUE(
        Db().Exec("update servers set docker_available = true "
                  "where machine_id = 'm2'"));
    StartApi();
  }
};

// With exceptions turned off, bad text gives a discarded value; the test fails but the caller gets
// a value it can still index.
nlohmann::json parse(const std::string& body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << body;
  return doc;
}

TEST_F(ServerEndpointsTest, ListFiltersAndAddsStatsOnRequest) {
  auto plain = parse(Call("GET", "/api/management/server", Operator()).body);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].contains("packageStats"));

  // The with-stats key switches the stats on even without a value.
  auto stats = parse(Call("GET", "/api/management/server?with-stats", Operator()).body);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0]["packageStats"]["updateCount"], 0);

  // docker-only filters even when its value is empty.
  auto docker = parse(Call("GET", "/api/management/server?docker-only=", Operator()).body);
  ASSERT_EQ(docker.size(), 1u);
  EXPECT_EQ(docker[0]["machineId"], "m2");
}

// The list is the largest answer of the API; clients that take gzip get it compressed, once per
// version of the list.
TEST_F(ServerEndpointsTest, ListIsCompressedForClientsThatTakeGzip) {
  // http::Do is called directly with its own Accept-Encoding header, unlike Call, so the test sees
  // the bytes exactly as the server sent them.
  auto call = [&](const char* encoding) {
    http::ClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(Port()) + "/api/management/server";
    request.headers = {{"Authorization", Operator()}, {"Accept-Encoding", encoding}};
    auto response = http::Do(request);  // with its own Accept-Encoding: the body as sent
    EXPECT_TRUE(response) << response.error().Text();
    return response.value_or(http::ClientResponse{});
  };
  const auto plain = call("identity");
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(parse(plain.body).size(), 2u);

  // gzip is chosen even though br is listed first in the header.
  const auto gzipped = call("br;q=0.9, gzip");
  EXPECT_EQ(gzipped.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gzipped.Header("Vary"), "Accept-Encoding");
  ASSERT_GE(gzipped.body.size(), 2u);
  // 0x1f 0x8b is the gzip magic number at the start of every gzip stream.
  EXPECT_EQ(gzipped.body.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(call("gzip").body, gzipped.body) << "compressed once while the list stands";
  // The client's own decoding gives back the plain answer.
  EXPECT_EQ(Call("GET", "/api/management/server", Operator()).body, plain.body);
}

// Each list and detail answer is searched for the fixture's token prefix and for the field name,
// so a token cannot leak under any key.
TEST_F(ServerEndpointsTest, NoAnswerCarriesTheCommunicationToken) {
  for (const char* path : {"/api/management/server", "/api/management/server?with-stats",
                           "/api/management/server/m1"}) {
    SCOPED_TRACE(path);
    auto answer = Call("GET", path, Operator());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find("comm-token-"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("communicationToken"), std::string::npos);
  }
  // The Device role may read the details too; relayClient is absent from the answer.
  auto details = parse(Call("GET", "/api/management/server/m1", Device()).body);
  EXPECT_EQ(details["machineId"], "m1");
  EXPECT_EQ(details["operatingSystem"]["name"], "Debian");
  EXPECT_FALSE(details.contains("relayClient"));
}

TEST_F(ServerEndpointsTest, BillingDetailsAreStoredAndBadBodiesChangeNothing) {
  // A list answered before the change must not be the one answered after it.
  ASSERT_EQ(Call("GET", "/api/management/server", Operator()).status, 200);
  auto saved = Call("PUT", "/api/management/server/m1", Operator(),
                    R"({"serverName":"web","billingPeriod":12,"cost":120.5})");
  EXPECT_EQ(saved.status, 204);
  EXPECT_TRUE(saved.body.empty());
  auto list = parse(Call("GET", "/api/management/server", Operator()).body);
  EXPECT_EQ(list[0]["serverName"], "web");
  EXPECT_EQ(list[0]["billingPeriod"], 12);
  EXPECT_EQ(list[0]["cost"], 120.5);
  EXPECT_EQ(list[0]["isOnline"], true);  // columns the update does not name keep their values

  // Bad bodies are empty text, non-JSON, numbers sent as strings, a name sent as a number, a
  // fractional billing period, and an array instead of an object.
  const char* badBodies[] = {
      "",
      "not json",
      R"({"serverName":"x","billingPeriod":"12"})",
      R"({"cost":"cheap"})",
      R"({"serverName":5})",
      R"({"billingPeriod":1.5})",
      "[1,2]",
  };
  for (const char* body : badBodies) {
    SCOPED_TRACE(body);
    auto answer = Call("PUT", "/api/management/server/m1", Operator(), body);
    EXPECT_EQ(answer.status, 400);
    auto doc = parse(answer.body);
    EXPECT_EQ(doc["message"], "Failed to decode request body");
    EXPECT_TRUE(doc.contains("innerError"));
  }
  // The stored row still holds the values from the successful PUT, so no bad body changed any
  // column.
  auto after = LoadServer("m1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->serverName, "web");
  EXPECT_EQ(after->billingPeriod, 12);
  // Cost is compared as a float, so 120.5 is checked with a tolerance rather than as an exact
  // double.
  EXPECT_FLOAT_EQ(after->cost, 120.5f);
}

TEST_F(ServerEndpointsTest, AutoUpdateSwitchAndDelete) {
  // PUT switches auto-update on and DELETE switches it off; both are allowed with Device
  // credentials.
  EXPECT_EQ(Call("PUT", "/api/management/server/m1/auto-update", Device()).status, 204);
  EXPECT_TRUE(LoadServer("m1")->autoUpdate);
  EXPECT_EQ(Call("DELETE", "/api/management/server/m1/auto-update", Device()).status, 204);
  EXPECT_FALSE(LoadServer("m1")->autoUpdate);

  EXPECT_EQ(Call("DELETE", "/api/management/server/m1", Operator()).status, 204);
  // Deleting m1 removes only its row; m2 is still there afterwards.
  EXPECT_FALSE(LoadServer("m1"));
  EXPECT_EQ(Call("GET", "/api/management/server/m1", Operator()).status, 404);
  EXPECT_TRUE(LoadServer("m2"));
}

class PowerCommandTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake);
    satellite_ = std::move(*fake);
    AddServer("m1", satellite_->Host(), satellite_->Port());
    StartApi();
  }

  std::unique_ptr<FakeSatellite> satellite_;
};

// One scripted satellite reply for a power command, with the HTTP status and message the API must
// answer, the request line the satellite must receive, and whether m1 ends up offline.
struct PowerCase {
  const char* body;
  Reply reply;
  int status;
  const char* message;  // nullptr: no body
  const char* requestLine;
  bool offlineAfter;
};

TEST_F(PowerCommandTest, TheServerIsMarkedOfflineOnlyWhenTheSatelliteAccepts) {
  // Only a 204 reply, or a connection the satellite closes after receiving the request, counts as
  // accepted. A 500, a 200 with a body, or unreadable text all answer 500 and leave m1 online.
  const PowerCase cases[] = {
      {R"("reboot")", Reply::Plain(204, "OK"), 204, nullptr, "SYSMGMT REBOOT V2", true},
      {R"("shutdown")", Reply::Plain(204, "OK"), 204, nullptr, "SYSMGMT SHUTDOWN V2", true},
      {R"("reboot")", Reply::CloseAtOnce(), 204, nullptr, "SYSMGMT REBOOT V2", true},
      {R"("reboot")", Reply::Plain(500, "ERROR"), 500, "Failed to reboot server",
       "SYSMGMT REBOOT V2", false},
      {R"("shutdown")", Reply::Plain(200, "OK", "{}"), 500, "Failed to shutdown server",
       "SYSMGMT SHUTDOWN V2", false},
      {R"("reboot")", Reply::Raw("garbage\n"), 500, "Failed to reboot server", "SYSMGMT REBOOT V2",
       false},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " answered " + c.reply.bytes);
    // m1 is set back online before each case, so the flag afterwards reflects that case's reply
    // alone.
    ASSERT_TRUE(Db().Exec("update servers set is_online = true"));
    // The request count taken before the call lets each case check that exactly one new request
    // arrived.
    const auto before = satellite_->Requests().size();
    satellite_->Next(c.reply);

    auto answer = Call("POST", "/api/management/server/m1/execute", Operator(), c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.message) {
      EXPECT_EQ(parse(answer.body)["message"], c.message);
    } else {
      EXPECT_TRUE(answer.body.empty());
    }
    auto requests = satellite_->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().requestLine, c.requestLine);
    // The satellite must receive the token stored for m1 when its row was added.
    EXPECT_EQ(requests.back().token, "comm-token-m1");
    EXPECT_EQ(LoadServer("m1")->isOnline, !c.offlineAfter);
  }
}

TEST_F(PowerCommandTest, AnUnreachableSatelliteLeavesTheFlagAlone) {
  // Here no connection is ever made, unlike the CloseAtOnce case where the satellite received the
  // request, so the flag stays online.
  ASSERT_TRUE(Db().Exec("update servers set communication_port = $1", RefusingPort()));
  auto answer = Call("POST", "/api/management/server/m1/execute", Operator(), R"("shutdown")");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(parse(answer.body)["message"], "Failed to shutdown server");
  EXPECT_TRUE(LoadServer("m1")->isOnline);
}

// Command names are case-sensitive. A JSON string that is not a known command gets no innerError,
// while a body that does not decode as a string carries one.
TEST_F(PowerCommandTest, OtherCommandsAreRefusedWithoutContactingTheSatellite) {
  struct Case {
    const char* body;
    bool decodes;
  } cases[] = {
      {R"("Reboot")", true},    {R"("SHUTDOWN")", true}, {R"("halt")", true},
      {R"("")", true},          {"reboot", false},       {"", false},
      {R"(["reboot"])", false}, {"42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = Call("POST", "/api/management/server/m1/execute", Operator(), c.body);
    EXPECT_EQ(answer.status, 400);
    auto doc = parse(answer.body);
    EXPECT_EQ(doc["message"], "Invalid command");
    EXPECT_EQ(doc.contains("innerError"), !c.decodes);
  }
  // No case reaches the satellite, and m1 stays online.
  EXPECT_TRUE(satellite_->Requests().empty());
  EXPECT_TRUE(LoadServer("m1")->isOnline);
}

}  // namespace
}  // namespace skyvane::testing
