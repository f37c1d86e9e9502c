// The satellite's pull of its firewall configuration: its own rules in store order, then every
// global rule, reduced to the four fields a satellite applies.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/database/firewall.h"
#include "base/database/servers.h"
#include "tests/base/api/satellite/satellite_api_fixture.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

class FirewallPullTest : public SatelliteApiTest {
 protected:
  void SetUp() override {
    SatelliteApiTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::CreateServerShell(Db(), "m1", "10.0.0.1", 7000, "token-m1", "h"));
    ASSERT_TRUE(database::CreateServerShell(Db(), "m2", "10.0.0.2", 7000, "token-m2", "h"));
    ASSERT_TRUE(database::UpdateGlobalRules(
        Db(), {global("Anywhere", "10.1.1.1"), global("Anywhere", "10.2.2.2")}, {}));
  }

  static database::GlobalFirewallRule global(std::string to, std::string from) {
    return {.to = std::move(to), .from = std::move(from), .action = "allow", .protocol = "tcp"};
  }

  json pull(const std::string& machineId) {
    auto answer =
        Call("GET", "/api/server/" + machineId + "/firewall", "Bearer token-" + machineId);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json");
    auto doc = json::parse(answer.body, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << answer.body;
    return doc;
  }
};

TEST_F(FirewallPullTest, AServerWithoutRulesReceivesTheGlobalRules) {
  json configuration = pull("m1");
  EXPECT_EQ(configuration["enabled"], false);
  ASSERT_EQ(configuration["rules"].size(), 2u);
  for (const json& rule : configuration["rules"]) {
    EXPECT_EQ(rule.size(), 4u) << rule;  // to, from, action, protocol and nothing else
    EXPECT_EQ(rule["action"], "allow");
  }
}

TEST_F(FirewallPullTest, OwnRulesInStoreOrderThenEveryGlobalRule) {
  database::FirewallRule markup;
  markup.to = "<b>22</b>";
  markup.from = "\"x\" & 'y'";
  markup.action = "deny";
  markup.protocol = "udp";
  ASSERT_TRUE(database::JoinFirewallSync(Db(), "m1"));
  ASSERT_TRUE(database::UpdateFirewallData(Db(), "m1", true, {}, {markup}));

  json configuration = pull("m1");
  EXPECT_EQ(configuration["enabled"], true);
  std::vector<std::string> from;
  for (const json& rule : configuration["rules"]) from.push_back(rule["from"]);
  // The two copies, the own rule, then the two global rules again.
  ASSERT_EQ(from.size(), 5u);
  EXPECT_EQ(from[2], "\"x\" & 'y'");
  EXPECT_EQ(configuration["rules"][2]["to"], "<b>22</b>");
  EXPECT_EQ(from[0], "10.1.1.1");
  EXPECT_EQ(from[1], "10.2.2.2");
  std::vector<std::string> globals{from[3], from[4]};  // in no particular order
  std::sort(globals.begin(), globals.end());
  EXPECT_EQ(globals, (std::vector<std::string>{"10.1.1.1", "10.2.2.2"}));

  // Another server's token opens only its own configuration.
  EXPECT_EQ(pull("m2")["rules"].size(), 2u);
}

}  // namespace
}  // namespace skyvane::testing
