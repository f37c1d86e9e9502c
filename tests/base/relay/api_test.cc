// The relay management client against the stand-in relay service: what it reads, what it
// sends, and how a relay that refuses, answers garbage or stays silent fails it in time.

#include "base/relay/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/http/client.h"
#include "tests/support/fake_relay.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

using relaysim::Mode;

class RelayClientTest : public ::testing::Test {
 protected:
  relay::Options Options() const {
    relay::Options options;
    options.server = relay_.Url();
    options.accessToken = FakeRelay::AccessToken;
    options.requestTimeout = std::chrono::milliseconds(500);
    options.listTimeout = std::chrono::milliseconds(800);
    return options;
  }

  static database::Server WithRelay(std::optional<int64_t> serverId,
                                    std::optional<int64_t> clientId) {
    database::Server server;
    server.machineId = "m1";
    server.relayServerId = serverId;
    server.relayClientId = clientId;
    return server;
  }

  FakeRelay relay_;
};

TEST_F(RelayClientTest, ListsTheClientsOfEveryRelayServerInOrderWithoutTheirSecrets) {
  auto clients = relay::GetAllRelayClients(Options());
  ASSERT_TRUE(clients) << clients.error().Text();
  ASSERT_EQ(clients->size(), 3u);
  EXPECT_EQ((*clients)[0].name, "web-1");
  EXPECT_EQ((*clients)[1].name, "web-2");
  EXPECT_EQ((*clients)[2].name, "db-1");
  EXPECT_EQ((*clients)[2].relayServerId, 2);
  EXPECT_EQ((*clients)[2].id, 1);
  EXPECT_EQ((*clients)[0].allocatedIp, "10.8.1.2");
  EXPECT_EQ((*clients)[0].publicKey, relay_.Service().Client(1, 1)->keys.publicKey);
  // The secrets are not even read.
  for (const auto& client : *clients) {
    EXPECT_TRUE(client.privateKey.empty());
    EXPECT_TRUE(client.presharedKey.empty());
  }
  const auto requests = relay_.Service().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/management/server");
  EXPECT_EQ(requests[1].path, "/api/management/server/1/client");
  EXPECT_EQ(requests[2].path, "/api/management/server/2/client");
  for (const auto& r : requests) {
    EXPECT_EQ(r.authorization, std::string("Bearer ") + FakeRelay::AccessToken);
  }
}

TEST_F(RelayClientTest, ARequestCarriesTheTokenAndJsonHeadersAndNoBody) {
  const auto request = relay::getRelayApiRequest(Options(), "api/management/server");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, relay_.Url() + "/api/management/server");
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.headers,
            (http::HeaderList{{"Authorization", std::string("Bearer ") + FakeRelay::AccessToken},
                              {"Content-Type", "application/json"},
                              {"Accept", "application/json"}}));
}

TEST(RelayClientEmptyTest, ARelayWithoutRelayServersHasNoClients) {
  FakeRelay empty(false);
  relay::Options options;
  options.server = empty.Url();
  options.accessToken = FakeRelay::AccessToken;
  auto clients = relay::GetAllRelayClients(options);
  ASSERT_TRUE(clients) << clients.error().Text();
  EXPECT_TRUE(clients->empty());
}

TEST_F(RelayClientTest, OneFailingClientListFailsTheWholeListing) {
  relay_.Service().FailClientList(2, 500);
  auto clients = relay::GetAllRelayClients(Options());
  ASSERT_FALSE(clients);
  EXPECT_EQ(clients.error().Text(), "failed to fetch relay clients: 500 Internal Server Error");
}

// Each broken relay fails every call within the client's time limits, with the Part's texts
// where it answers at all.
TEST_F(RelayClientTest, ABrokenRelayFailsEveryCall) {
  struct Case {
    const char* name;
    Mode mode;
    std::string listing, client, config;
    ErrorKind kind;
  };
  const std::vector<Case> cases{
      {"refusing", Mode::Refuse, "failed to fetch relay servers: 503 Service Unavailable",
       "failed to fetch relay client: 503 Service Unavailable",
       "failed to fetch relay client config: 503 Service Unavailable", ErrorKind::Unavailable},
      {"garbage", Mode::Garbage, "undecodable relay server list from the relay",
       "undecodable relay client from the relay", "", ErrorKind::Protocol},
      {"silent", Mode::Hang, "", "", "", ErrorKind::TimedOut},
  };
  const database::Server server = WithRelay(1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay_.Service().SetMode(c.mode);
    auto listing = relay::GetAllRelayClients(Options());
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().Kind(), c.kind) << listing.error().Text();
    if (!c.listing.empty()) {
      EXPECT_EQ(listing.error().Text(), c.listing);
    }

    database::Server filled = server;
    auto fill = relay::FillRelayClientForServer(Options(), filled);
    ASSERT_FALSE(fill);
    EXPECT_FALSE(relay::IsNoRelayClient(fill.error()));
    if (!c.client.empty()) {
      EXPECT_EQ(fill.error().Text(), c.client);
    }
    EXPECT_FALSE(filled.relayClient);

    auto config = relay::GetRelayClientConfig(Options(), server);
    if (c.mode == Mode::Garbage) {
      // Any text is a configuration; the relay's word is taken for it.
      ASSERT_TRUE(config);
      continue;
    }
    ASSERT_FALSE(config);
    if (!c.config.empty()) {
      EXPECT_EQ(config.error().Text(), c.config);
    }
  }
}

TEST_F(RelayClientTest, ARelayThatCannotBeReachedFailsTheCalls) {
  relay::Options options = Options();
  options.server = "http://127.0.0.1:" + std::to_string(RefusingPort());
  EXPECT_FALSE(relay::GetAllRelayClients(options));
  EXPECT_FALSE(relay::GetRelayClientConfig(options, WithRelay(1, 1)));
  options.server.clear();  // RELAY_VPN_SERVER unset
  EXPECT_FALSE(relay::GetAllRelayClients(options));
}

TEST_F(RelayClientTest, AServerWithOnlyOneRelayIdHasNoClientAndCostsNoRequest) {
  for (auto server : {WithRelay(1, std::nullopt), WithRelay(std::nullopt, 1),
                      WithRelay(std::nullopt, std::nullopt)}) {
    auto fill = relay::FillRelayClientForServer(Options(), server);
    ASSERT_FALSE(fill);
    EXPECT_TRUE(relay::IsNoRelayClient(fill.error()));
    EXPECT_EQ(fill.error().Text(), "server has no relay client");
    auto config = relay::GetRelayClientConfig(Options(), server);
    ASSERT_FALSE(config);
    EXPECT_TRUE(relay::IsNoRelayClient(config.error()));
  }
  EXPECT_TRUE(relay_.Service().Requests().empty());
}

TEST_F(RelayClientTest, FetchesTheServersClientAndItsConfigurationUnchanged) {
  database::Server server = WithRelay(1, 2);
  ASSERT_TRUE(relay::FillRelayClientForServer(Options(), server));
  ASSERT_TRUE(server.relayClient);
  EXPECT_EQ(server.relayClient->name, "web-2");
  EXPECT_EQ(server.relayClient->allocatedIp, "10.8.1.3");

  auto config = relay::GetRelayClientConfig(Options(), server);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(*config, *relay_.Service().Config(1, 2));

  const auto requests = relay_.Service().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/management/server/1/client/2");
  EXPECT_EQ(requests[1].path, "/api/management/server/1/client/2/config");

  server.relayClientId = 9;
  auto missing = relay::FillRelayClientForServer(Options(), server);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "failed to fetch relay client: 404 Not Found");
}

}  // namespace
}  // namespace skyvane::testing
