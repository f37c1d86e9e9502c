// The relay VPN through the HTTP API: listing and availability of relay clients, assignment
// with its push to the satellite, the relay's change report, the satellite's pull, and the
// relay client in the server details, against the stand-in relay service. No answer and no log
// line may carry the relay access token or a WireGuard private key.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/background/relay_push.h"
#include "base/logging/logging.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_relay.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/log_capture.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using relaysim::Mode;

// The request line of every push to a satellite; pushed() expects each request a satellite
// received to carry it, and tests register satellite replies under it.
constexpr const char* wireguardUpdate = "WIREGUARD UPDATE V2";

// Parses without exceptions, so a body that is not JSON gives a discarded value and a test failure
// that shows the body, instead of throwing out of the test.
json parse(const std::string& body) {
  auto doc = json::parse(body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << body;
  return doc;
}

// Three fake satellites are enrolled as m1 to m3, the relay settings point at the fake relay, and
// all logging goes into log_, which TearDown searches for the access token and private keys.
class RelayApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // If the base setup failed fatally, stop here so nothing below runs on a fixture that did not
    // come up.
    if (HasFatalFailure()) return;
    // Debug level sends every log line, debug ones included, into log_, so TearDown checks all of
    // them for secrets.
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Debug, .out = &out_, .alerts = {}});
    config::Config& c = App().config;
    c.relay.server = relay_.Url();
    c.relay.accessToken = FakeRelay::AccessToken;
    // Short relay timeouts let Mode::Hang fail a call within a second, where the tests expect 500
    // or 404 answers, instead of stalling the test.
    c.relay.requestTimeout = 400ms;
    c.relay.listTimeout = 600ms;
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
      auto fake = FakeSatellite::Start(host);
      ASSERT_TRUE(fake) << fake.error().Text();
      satellites_.push_back(std::move(*fake));
      AddServer(std::string("m") + std::to_string(satellites_.size()), host,
                satellites_.back()->Port());
    }
    App().Satellite().exchangeTimeout = 1s;
    // The API starts last, after the relay settings and the servers are in place.
    StartApi();
  }

  void TearDown() override {
    // Pending pushes finish before the base teardown and before the satellites stop. Logging is
    // reset before log_ is read, so nothing more is written to out_ while it is searched.
    App().Relay().Wait();
    ApiTest::TearDown();
    for (auto& s : satellites_) s->Stop();
    logging::SetupLogging(logging::Options{});
    // Whatever ran, the secrets stayed inside.
    const std::string log = log_.Text();
    EXPECT_EQ(log.find(FakeRelay::AccessToken), std::string::npos) << log;
    for (const auto& server : relay_.Service().Servers()) {
      for (const auto& client : server.clients) {
        EXPECT_EQ(log.find(client.keys.privateKey), std::string::npos) << log;
      }
    }
  }

  // Writes both ids straight into the servers row without going through the API, so no push to a
  // satellite follows from it; tests use it to set the starting state.
  void assign(const std::string& machineId, int64_t relayServerId, int64_t relayClientId) {
    ASSERT_TRUE(Db().Exec(
        "update servers set relay_server_id = $1, relay_client_id = $2 where machine_id = $3",
        relayServerId, relayClientId, machineId));
  }

  // Every private and preshared key of the relay, to look for where none may appear.
  std::vector<std::string> secrets() {
    // Keys are read from the relay at call time, so after RotateKeys the list holds the new keys.
    std::vector<std::string> all{FakeRelay::AccessToken};
    for (const auto& server : relay_.Service().Servers()) {
      for (const auto& client : server.clients) {
        all.push_back(client.keys.privateKey);
        all.push_back(client.presharedKey);
      }
    }
    return all;
  }

  void expectNoSecrets(const std::string& body) {
    // A plain substring search: a secret anywhere in the body, even inside another field, fails
    // the test.
    for (const std::string& secret : secrets()) {
      EXPECT_EQ(body.find(secret), std::string::npos) << body;
    }
  }

  // The configurations satellite i received, in order.
  std::vector<std::string> pushed(std::size_t i) {
    std::vector<std::string> configurations;
    // Satellite i is machine m(i+1). Each of its requests must be a WireGuard update, and the
    // configuration field of each payload is collected in arrival order.
    for (const auto& request : satellites_[i]->Requests()) {
      EXPECT_EQ(request.requestLine, wireguardUpdate);
      configurations.push_back(parse(request.payload)["configuration"]);
    }
    return configurations;
  }

  FakeRelay relay_;
  std::vector<std::unique_ptr<FakeSatellite>> satellites_;
  LockedBuffer log_;
  // Declared after log_ because members are built in declaration order and out_ takes log_'s
  // address when it is constructed.
  std::ostream out_{&log_};
};

// Client 1 of relay server 1 is web-1; the relay holds three clients in all. A call without a
// token gets 401.
TEST_F(RelayApiTest, ListsEveryRelayClientWithoutItsKeys) {
  auto answer = Call("GET", "/api/relay/client", Operator());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  json clients = parse(answer.body);
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0], (json{{"id", 1},
                              {"name", "web-1"},
                              {"publicKey", relay_.Service().Client(1, 1)->keys.publicKey},
                              {"relayServerId", 1},
                              {"allocatedIp", "10.8.1.2"},
                              {"allowedIp", "10.8.1.0/24"},
                              {"enabled", true}}));
  expectNoSecrets(answer.body);
  EXPECT_EQ(Call("GET", "/api/relay/client").status, 401);
}

TEST_F(RelayApiTest, AvailableClientsLeaveOutThePairsServersUse) {
  assign("m1", 1, 1);
  // Only one of the two ids set is no assignment.
  ASSERT_TRUE(Db().Exec("update servers set relay_server_id = 2 where machine_id = 'm2'"));
  // A device token is enough for this route. Of the three pairs only (1,1) is taken, so web-2
  // (1,2) and db-1 (2,1) remain.
  auto answer = Call("GET", "/api/relay/client/available", Device());
  ASSERT_EQ(answer.status, 200) << answer.body;
  json clients = parse(answer.body);
  ASSERT_EQ(clients.size(), 2u);
  // Client 1 of relay server 2 has the id of the used one and stays.
  EXPECT_EQ(clients[0]["name"], "web-2");
  EXPECT_EQ(clients[1]["name"], "db-1");
  expectNoSecrets(answer.body);
}

TEST_F(RelayApiTest, ABrokenRelayFailsBothListingsWithTheirMessage) {
  // Each failure mode of the fake relay must give both listing routes the same 500 answer and
  // message.
  for (Mode mode : {Mode::Refuse, Mode::Garbage, Mode::Hang}) {
    relay_.Service().SetMode(mode);
    for (const char* path : {"/api/relay/client", "/api/relay/client/available"}) {
      SCOPED_TRACE(path);
      auto answer = Call("GET", path, Operator());
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(parse(answer.body)["message"], "Failed to get relay clients");
    }
  }
  relay_.Service().SetMode(Mode::Serve);
  App().config.relay.server.clear();  // not configured: the console hides the relay form
  EXPECT_EQ(Call("GET", "/api/relay/client", Operator()).status, 500);
  EXPECT_TRUE(log_.WaitFor("Failed to get relay clients"));
}

// The answer comes before the push. The test first waits for the satellite's request, then for the
// relay pushes to finish, before it compares the payload with the relay's configuration for pair
// (1,2).
TEST_F(RelayApiTest, AssigningStoresThePairAndPushesTheConfiguration) {
  auto answer = Call("PUT", "/api/management/server/m1/relay", Operator(),
                     R"({"relayServerId": 1, "relayClientId": 2})");
  ASSERT_EQ(answer.status, 204) << answer.body;
  auto server = LoadServer("m1");
  EXPECT_EQ(server->relayServerId, 1);
  EXPECT_EQ(server->relayClientId, 2);

  ASSERT_TRUE(satellites_[0]->WaitForRequests(1, 10s));
  App().Relay().Wait();
  EXPECT_EQ(pushed(0), std::vector<std::string>{*relay_.Service().Config(1, 2)});
  EXPECT_EQ(satellites_[0]->Requests()[0].token, "comm-token-m1");
  EXPECT_TRUE(satellites_[1]->Requests().empty());
}

// A push that waited in the queue while the server was assigned anew sends the newer client's
// configuration, not the one of the record it was queued with.
TEST_F(RelayApiTest, APushSendsTheClientTheServerHasWhenItStarts) {
  // The queued record still names client 1, but the stored pair is (1,2) when the push runs, and
  // configuration (1,2) is expected. The push therefore reads the server again rather than
  // trusting the record.
  assign("m1", 1, 1);
  database::Server queued = *LoadServer("m1");
  assign("m1", 1, 2);
  App().Relay().Push({queued});
  App().Relay().Wait();
  EXPECT_EQ(pushed(0), std::vector<std::string>{*relay_.Service().Config(1, 2)});
}

TEST_F(RelayApiTest, AnAssignmentWithoutBothIdsIsRefusedAndChangesNothing) {
  // The bodies are: not JSON, no ids, no client id, a null client id, and a server id given as a
  // string. Each gets 400 with the same message, and the row keeps both ids unset.
  for (const char* body : {"not json", "{}", R"({"relayServerId": 1})",
                           R"({"relayServerId": 1, "relayClientId": null})",
                           R"({"relayServerId": "1", "relayClientId": 2})"}) {
    SCOPED_TRACE(body);
    auto answer = Call("PUT", "/api/management/server/m1/relay", Operator(), body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(parse(answer.body)["message"], "Failed to update relay client config");
  }
  auto server = LoadServer("m1");
  EXPECT_FALSE(server->relayServerId);
  EXPECT_FALSE(server->relayClientId);
  EXPECT_EQ(Call("PUT", "/api/management/server/nope/relay", Operator(),
                 R"({"relayServerId": 1, "relayClientId": 2})")
                .status,
            404);
}

// The push goes on after the answer; its failures only reach the log.
TEST_F(RelayApiTest, AnAssignmentWhosePushFailsStillSucceeds) {
  // The m1 push fails to connect, and the m2 push gets a 500 answer. Both assignments still answer
  // 204, and the log names the server and the status.
  satellites_[0]->Stop();  // refuses connections
  satellites_[1]->On(wireguardUpdate, Reply::Plain(500, "ERROR"));
  for (const char* machineId : {"m1", "m2"}) {
    auto answer = Call("PUT", std::string("/api/management/server/") + machineId + "/relay",
                       Operator(), R"({"relayServerId": 1, "relayClientId": 1})");
    EXPECT_EQ(answer.status, 204) << answer.body;
  }
  App().Relay().Wait();
  EXPECT_TRUE(log_.WaitFor("server=host-m1"));
  EXPECT_TRUE(log_.WaitFor("status=500"));
  EXPECT_NE(log_.Text().find("Failed to send request to update relay config"), std::string::npos);

  // With the relay down there is no configuration to send.
  relay_.Service().SetMode(Mode::Refuse);
  EXPECT_EQ(Call("PUT", "/api/management/server/m3/relay", Operator(),
                 R"({"relayServerId": 2, "relayClientId": 1})")
                .status,
            204);
  App().Relay().Wait();
  EXPECT_TRUE(log_.WaitFor("Failed to get relay client config"));
  EXPECT_TRUE(satellites_[2]->Requests().empty());
  EXPECT_EQ(LoadServer("m3")->relayServerId, 2);
}

// Pairs m1=(1,1), m2=(1,2), m3=(2,1). The 202 comes before the pushes, so the tests wait first for
// the tasks and then for the relay pushes before they read the satellites.
TEST_F(RelayApiTest, AChangeReportReconfiguresTheServersItConcerns) {
  assign("m1", 1, 1);
  assign("m2", 1, 2);
  assign("m3", 2, 1);
  const std::string path = "/api/relay/config/change";

  // One client.
  auto answer = Call("PUT", path, Operator(), R"({"relayServerId": 1, "relayClientId": 2})");
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  App().WaitForTasks();
  App().Relay().Wait();
  EXPECT_TRUE(pushed(0).empty());
  EXPECT_EQ(pushed(1), std::vector<std::string>{*relay_.Service().Config(1, 2)});

  // Without a client id: every server of the relay server, with the configurations of now.
  ASSERT_TRUE(relay_.Service().RotateKeys(1, 1));
  EXPECT_EQ(Call("PUT", path, Operator(), R"({"relayServerId": 1, "relayClientId": null})").status,
            202);
  App().WaitForTasks();
  App().Relay().Wait();
  EXPECT_EQ(pushed(0), std::vector<std::string>{*relay_.Service().Config(1, 1)});
  // m2 now has two pushes, one from each report; m3 is on relay server 2 and gets none.
  EXPECT_EQ(pushed(1).size(), 2u);
  EXPECT_TRUE(pushed(2).empty());
}

TEST_F(RelayApiTest, AChangeReportNeedsAnOperatorTokenAndAJsonBody) {
  assign("m1", 1, 1);
  const std::string path = "/api/relay/config/change";
  const std::string body = R"({"relayServerId": 1})";
  // Missing, expired and device tokens all get 401. An operator token with a body that is not JSON
  // gets 500 with an empty body, and no push follows.
  EXPECT_EQ(Call("PUT", path, "", body).status, 401);
  EXPECT_EQ(Call("PUT", path, "Bearer expired", body).status, 401);
  // The relay service is no phone: device tokens do not open this route.
  EXPECT_EQ(Call("PUT", path, Device(), body).status, 401);

  auto garbage = Call("PUT", path, Operator(), "relay says hi");
  EXPECT_EQ(garbage.status, 500);
  EXPECT_TRUE(garbage.body.empty());
  App().WaitForTasks();
  App().Relay().Wait();
  EXPECT_TRUE(satellites_[0]->Requests().empty());
}

TEST_F(RelayApiTest, ServerDetailsCarryTheRelayClientWithoutItsKeys) {
  // Without an assignment the details have no relayClient key and do not touch the relay. With
  // one, the relay is asked, so a refusing relay fails the whole answer.
  auto plain = Call("GET", "/api/management/server/m1", Operator());
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_FALSE(parse(plain.body).contains("relayClient"));

  assign("m1", 1, 2);
  auto answer = Call("GET", "/api/management/server/m1", Operator());
  ASSERT_EQ(answer.status, 200) << answer.body;
  json client = parse(answer.body)["relayClient"];
  EXPECT_EQ(client["name"], "web-2");
  EXPECT_EQ(client["relayServerId"], 1);
  EXPECT_FALSE(client.contains("privateKey"));
  EXPECT_FALSE(client.contains("presharedKey"));
  expectNoSecrets(answer.body);

  relay_.Service().SetMode(Mode::Refuse);
  auto failed = Call("GET", "/api/management/server/m1", Operator());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(parse(failed.body)["message"], "Failed to fetch server");
  EXPECT_TRUE(log_.WaitFor("Failed to get relay client for server"));
  // A server without a client does not need the relay.
  EXPECT_EQ(Call("GET", "/api/management/server/m2", Operator()).status, 200);
}

TEST_F(RelayApiTest, TheSatellitePullsItsConfigurationWithItsOwnToken) {
  assign("m1", 1, 2);
  const std::string path = "/api/server/m1/wireguard";
  // The body is the raw configuration, not JSON. m2's token on m1's path is refused, and a server
  // without a pair, or a relay that refuses or hangs, gets 404 with an empty body rather than 500.
  auto answer = Call("GET", path, "Bearer comm-token-m1");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, *relay_.Service().Config(1, 2));
  EXPECT_EQ(answer.Header("Cache-Control"), "no-store");

  EXPECT_EQ(Call("GET", path, "Bearer comm-token-m2").status, 401);
  auto none = Call("GET", "/api/server/m2/wireguard", "Bearer comm-token-m2");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.body.empty());

  for (Mode mode : {Mode::Refuse, Mode::Hang}) {
    relay_.Service().SetMode(mode);
    auto failed = Call("GET", path, "Bearer comm-token-m1");
    EXPECT_EQ(failed.status, 404);
    EXPECT_TRUE(failed.body.empty());
  }
}

}  // namespace
}  // namespace skyvane::testing
