// The simulated satellite's firewall: its answers to the three firewall requests and its pull
// of the configuration from the control plane.

#include <gtest/gtest.h>

#include <string>

#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "lib/http/server.h"
#include "lib/json/json.h"
#include "tools/satellite-sim/firewall_pull.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;

class SimFirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fleet = Fleet::Start({.count = 1, .baseAddress = "127.0.0.5", .port = 0, .seed = "fw"});
    ASSERT_TRUE(fleet) << fleet.error().Text();
    fleet_ = std::move(*fleet);
  }

  int send(const protocol::SatelliteRequest& known, std::string payload = "") {
    const Identity id = fleet_->Identities().at(0);
    protocol::Request request = protocol::NewRequest(known);
    if (!payload.empty()) request.Payload = std::move(payload);
    auto answer =
        protocol::NewClient<json::RawMessage>({id.address, id.port, id.token}).SendRequest(request);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? answer->StatusCode : 0;
  }

  Firewall& firewall() { return fleet_->At(0).Firewall(); }

  std::unique_ptr<Fleet> fleet_;
};

TEST_F(SimFirewallTest, AnswersTheFirewallRequestsAndKeepsWhatItReceived) {
  EXPECT_EQ(send(requests::FirewallEnable), 204);
  EXPECT_TRUE(firewall().Enabled());
  EXPECT_EQ(send(requests::FirewallDisable), 204);
  EXPECT_FALSE(firewall().Enabled());

  const std::string update =
      R"({"enabled":true,"rules":[{"id":3,"to":"<22>","from":"\"a\"","action":"allow",)"
      R"("protocol":"tcp","isGlobalRule":false}]})";
  EXPECT_EQ(send(requests::FirewallUpdate, update), 204);
  EXPECT_TRUE(firewall().Enabled());
  ASSERT_EQ(firewall().Rules().size(), 1u);
  EXPECT_EQ(firewall().Rules()[0].to, "<22>");
  EXPECT_EQ(firewall().Rules()[0].from, "\"a\"");

  // A payload that is not a rule list is refused and changes nothing.
  EXPECT_EQ(send(requests::FirewallUpdate, R"({"rules":{}})"), 400);
  EXPECT_EQ(firewall().Rules().size(), 1u);
}

TEST_F(SimFirewallTest, PullsItsConfigurationWithItsTokenAndAppliesEachRuleOnce) {
  const Identity id = fleet_->Identities().at(0);
  std::string seenPath, seenAuthorization;
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  http::Server server(options, [&](http::Request& r, http::ResponseWriter& w) {
    seenPath = r.path;
    seenAuthorization = r.headers.Get("Authorization");
    w.WriteHeader(200);
    // A synchronised server finds its copies of global rules twice.
    w.Write(R"({"enabled":true,"rules":[{"to":"22","from":"x","action":"allow","protocol":"tcp"},)"
            R"({"to":"22","from":"x","action":"allow","protocol":"tcp"}]})");
  });
  ASSERT_TRUE(server.Start());
  EnrollOptions enroll{.serverUrl = "http://127.0.0.1:" + std::to_string(server.Port())};

  ASSERT_EQ(PullFirewallAll(enroll, *fleet_), 1u);
  EXPECT_EQ(seenPath, "/api/server/" + id.machineId + "/firewall");
  EXPECT_EQ(seenAuthorization, "Bearer " + id.token);
  EXPECT_TRUE(firewall().Enabled());
  EXPECT_EQ(firewall().Rules().size(), 1u);
}

}  // namespace
}  // namespace skyvane::sim
