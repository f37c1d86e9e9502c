// The firewall endpoints over HTTP against a real database and scripted satellites: rule keys
// and synchronisation, pushes and their failures, all-or-nothing edits, and the global edit with
// its background pushes.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/background/firewall_push.h"
#include "base/database/mapper.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

json rule(std::string to, std::string from, std::string action, std::string protocol) {
  return {{"to", to}, {"from", from}, {"action", action}, {"protocol", protocol}};
}

const json anyAllowTcp = rule("Anywhere", "Anywhere", "allow", "tcp");

class FirewallTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    // One satellite per server: the communication host is unique.
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
      auto fake = FakeSatellite::Start(address);
      ASSERT_TRUE(fake) << fake.error().Text();
      fakes_.push_back(std::move(*fake));
    }
    for (std::size_t i = 0; i < fakes_.size(); ++i) {
      AddServer(machine(i), fakes_[i]->Host(), fakes_[i]->Port());
    }
    StartApi();
  }

  static std::string machine(std::size_t i) { return "m" + std::to_string(i + 1); }
  FakeSatellite& fake(std::size_t i) { return *fakes_[i]; }

  static json parse(const std::string& body) {
    auto doc = json::parse(body, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << body;
    return doc;
  }

  http::ClientResponse put(const std::string& path, const json& body) {
    return Call("PUT", path, Operator(), body.dump());
  }
  http::ClientResponse editRules(const std::string& machineId, const json& add,
                                 const json& remove = json::array()) {
    return put("/api/management/server/" + machineId + "/firewall/rules",
               {{"addRules", add}, {"removeRules", remove}});
  }
  http::ClientResponse editGlobal(const json& add, const json& remove = json::array()) {
    auto answer =
        put("/api/management/global-firewall", {{"addRules", add}, {"removeRules", remove}});
    App().Firewall().Wait();  // the pushes after the answer
    return answer;
  }
  json rulesOf(const std::string& machineId) {
    auto answer = Call("GET", "/api/management/server/" + machineId + "/firewall", Operator());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return parse(answer.body);
  }
  json globalRules() {
    return parse(Call("GET", "/api/management/global-firewall", Operator()).body);
  }
  void setFlags(const std::string& machineId, bool enabled, bool sync, bool online = true) {
    ASSERT_TRUE(
        Db().Exec("update servers set firewall_enabled = $1, sync_firewall = $2, is_online = $3 "
                  "where machine_id = $4",
                  enabled, sync, online, machineId));
  }
  // The rules of the last FIREWALL UPDATE the satellite received, or null.
  json lastPush(std::size_t i) {
    json last;
    for (const ReceivedRequest& request : fake(i).Requests()) {
      if (request.requestLine == "FIREWALL UPDATE V2") last = parse(request.payload);
    }
    return last;
  }
  std::size_t pushes(std::size_t i) {
    std::size_t n = 0;
    for (const ReceivedRequest& request : fake(i).Requests()) {
      n += request.requestLine == "FIREWALL UPDATE V2";
    }
    return n;
  }
  static std::vector<std::string> fromFields(const json& rules) {
    std::vector<std::string> out;
    for (const json& r : rules) out.push_back(r["from"]);
    return out;
  }

 private:
  std::vector<std::unique_ptr<FakeSatellite>> fakes_;
};

// Rule keys and synchronisation decide whether an added rule becomes a copy of a global rule.
struct KeyCase {
  const char* name;
  bool synchronised;
  json added;
  bool copy;    // isGlobalRule on output
  json stored;  // the fields read back
};

TEST_F(FirewallTest, AddedRulesBecomeCopiesOfEqualGlobalRulesOnlyOnSynchronisedServers) {
  const KeyCase cases[] = {
      {"equal rule, synchronised", true, anyAllowTcp, true, anyAllowTcp},
      {"equal rule, not synchronised", false, anyAllowTcp, false, anyAllowTcp},
      {"capitals match, the global spelling is kept", true,
       rule("ANYWHERE", "anywhere", "ALLOW", "TCP"), true, anyAllowTcp},
      {"capitals on a server that is not synchronised stay as written", false,
       rule("ANYWHERE", "anywhere", "ALLOW", "TCP"), false,
       rule("ANYWHERE", "anywhere", "ALLOW", "TCP")},
      {"another protocol is another rule", true, rule("Anywhere", "Anywhere", "allow", "udp"),
       false, rule("Anywhere", "Anywhere", "allow", "udp")},
      {"another source is another rule", true, rule("Anywhere", "10.0.0.1", "allow", "tcp"), false,
       rule("Anywhere", "10.0.0.1", "allow", "tcp")},
  };
  // The global rule exists; m1's firewall is off, so the global edit copies nothing to it.
  ASSERT_EQ(editGlobal(json::array({anyAllowTcp})).status, 202);
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Db().Exec("delete from ufw_rules"));
    setFlags("m1", false, c.synchronised);
    auto answer = editRules("m1", json::array({c.added}));
    EXPECT_EQ(answer.status, 204) << answer.body;

    json rules = rulesOf("m1");
    ASSERT_EQ(rules.size(), 1u) << rules;
    EXPECT_EQ(rules[0]["isGlobalRule"], c.copy);
    for (const char* field : {"to", "from", "action", "protocol"}) {
      EXPECT_EQ(rules[0][field], c.stored[field]) << field;
    }
    // Adding it again changes nothing and is no error.
    EXPECT_EQ(editRules("m1", json::array({c.added, c.added})).status, 204);
    EXPECT_EQ(rulesOf("m1").size(), 1u);
  }
}

TEST_F(FirewallTest, RuleEditIsStoredPushedInStoreOrderAndSwitchesTheFirewallOn) {
  ASSERT_EQ(editGlobal(json::array({rule("Anywhere", "10.9.9.9", "deny", "tcp")})).status, 202);
  ASSERT_EQ(put("/api/management/server/m1/firewall/sync", json()).status, 204);
  auto answer = editRules("m1", json::array({rule("22", "10.0.0.2", "allow", "tcp"),
                                             rule("6000:6007", "fd00::/64", "allow", "any"),
                                             rule("80", "10.0.0.1", "allow", "tcp")}));
  ASSERT_EQ(answer.status, 204) << answer.body;
  EXPECT_TRUE(LoadServer("m1")->firewallEnabled);

  // Copies first, then own rules by source.
  json rules = rulesOf("m1");
  EXPECT_EQ(fromFields(rules),
            (std::vector<std::string>{"10.9.9.9", "10.0.0.1", "10.0.0.2", "fd00::/64"}));
  EXPECT_EQ(rules[3]["to"], "6000:6007");
  EXPECT_TRUE(rules[0]["isGlobalRule"]);

  // The satellite gets the whole list, enabled, every rule with isGlobalRule false.
  json pushed = lastPush(0);
  EXPECT_EQ(pushed["enabled"], true);
  EXPECT_EQ(fromFields(pushed["rules"]), fromFields(rules));
  for (const json& r : pushed["rules"]) {
    EXPECT_EQ(r["isGlobalRule"], false);
    EXPECT_TRUE(r.contains("id"));
  }
  EXPECT_EQ(pushed["rules"][3]["to"], "6000:6007");

  // Removing: only m1's own ids count; unknown ids and other servers' rules are left alone.
  ASSERT_EQ(editRules("m2", json::array({rule("443", "10.0.0.3", "allow", "tcp")})).status, 204);
  const int otherId = rulesOf("m2")[0]["id"];
  const int ownId = rules[1]["id"];
  ASSERT_EQ(editRules("m1", json::array(), json::array({ownId, otherId, 99999999999LL})).status,
            204);
  EXPECT_EQ(rulesOf("m1").size(), 3u);
  EXPECT_EQ(rulesOf("m2").size(), 1u);
}

TEST_F(FirewallTest, AFailedEditChangesNothing) {
  ASSERT_EQ(editRules("m1", json::array({rule("22", "10.0.0.1", "allow", "tcp")})).status, 204);
  setFlags("m1", false, false);
  const int id = rulesOf("m1")[0]["id"];
  const std::size_t before = pushes(0);

  // The insert, the edit's last statement, fails: the removal and the firewall flag go back too.
  ASSERT_TRUE(Db().Exec(R"(alter table ufw_rules add constraint refuse_23 check ("to" <> '23'))"));
  auto answer =
      editRules("m1", json::array({rule("23", "10.0.0.2", "allow", "tcp")}), json::array({id}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(parse(answer.body)["message"], "Failed to update firewall data");
  EXPECT_EQ(rulesOf("m1").size(), 1u);
  EXPECT_FALSE(LoadServer("m1")->firewallEnabled);
  EXPECT_EQ(pushes(0), before);

  // A global edit that adds an existing rule fails whole: its removals stay undone too.
  ASSERT_EQ(editGlobal(json::array({anyAllowTcp, rule("1", "2", "deny", "udp")})).status, 202);
  int globalId = 0;  // the rule that is not added again
  for (const json& g : globalRules()) {
    if (g["from"] == "2") globalId = g["id"];
  }
  auto global = editGlobal(json::array({anyAllowTcp}), json::array({globalId}));
  EXPECT_EQ(global.status, 500);
  EXPECT_EQ(parse(global.body)["message"], "Failed to write firewall rules");
  EXPECT_EQ(globalRules().size(), 2u);
}

TEST_F(FirewallTest, BadBodiesAreRefused) {
  for (const char* body : {"", "not json", R"({"addRules":{}})", R"({"removeRules":["1"]})",
                           R"({"addRules":[{"to":1}]})"}) {
    SCOPED_TRACE(body);
    for (const char* path :
         {"/api/management/server/m1/firewall/rules", "/api/management/global-firewall"}) {
      auto answer = Call("PUT", path, Operator(), body);
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(parse(answer.body)["message"], "Failed to decode request body");
    }
  }
  EXPECT_EQ(rulesOf("m1").size(), 0u);
  EXPECT_EQ(globalRules().size(), 0u);
}

// Rules go to every satellite as they are stored: each field must be in the form UFW takes, and
// a refusal names the field before anything is stored or sent.
TEST_F(FirewallTest, RulesOutsideTheFirewallsFormsAreRefusedBeforeAnythingIsStoredOrSent) {
  struct Case {
    json rule;
    const char* message;
  };
  const Case cases[] = {
      {rule("<script>alert('x')</script>", "Anywhere", "allow", "tcp"),
       "Invalid firewall rule: to \"<script>alert('x')</script>\" is not \"Anywhere\", an IPv4 or "
       "IPv6 address, a network in CIDR form, a port or a port range such as 6000:6007"},
      {rule("22", "a.example", "allow", "tcp"),
       "Invalid firewall rule: from \"a.example\" is not \"Anywhere\", an IPv4 or IPv6 address, "
       "a network in CIDR form, a port or a port range such as 6000:6007"},
      {rule("22", std::string("10.0.0.1\0", 9), "allow", "tcp"),
       "Invalid firewall rule: from \"10.0.0.1?\" is not \"Anywhere\", an IPv4 or IPv6 address, "
       "a network in CIDR form, a port or a port range such as 6000:6007"},
      {rule("22", "Anywhere", "limit", "tcp"),
       "Invalid firewall rule: action \"limit\" is not allow, deny or reject"},
      {rule("22", "Anywhere", "allow", "icmp"),
       "Invalid firewall rule: protocol \"icmp\" is not tcp, udp or any"},
      {{{"to", "22"}, {"from", "Anywhere"}, {"action", "allow"}},
       "Invalid firewall rule: protocol \"\" is not tcp, udp or any"},
  };
  setFlags("m1", false, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A good rule beside the bad one is not stored either.
    const json add = json::array({anyAllowTcp, c.rule});
    for (const char* path :
         {"/api/management/server/m1/firewall/rules", "/api/management/global-firewall"}) {
      auto answer = put(path, {{"addRules", add}, {"removeRules", json::array()}});
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(parse(answer.body)["message"], c.message);
    }
  }
  App().Firewall().Wait();
  EXPECT_EQ(rulesOf("m1").size(), 0u);
  EXPECT_EQ(globalRules().size(), 0u);
  EXPECT_FALSE(LoadServer("m1")->firewallEnabled);
  EXPECT_TRUE(fake(0).Requests().empty());
}

TEST_F(FirewallTest, AFailedPushKeepsTheEditAndSaysSo) {
  // A satellite answering 200 instead of 204 has not applied the rules.
  fake(0).On("FIREWALL UPDATE V2", Reply::Plain(200, "OK"));
  auto answer = editRules("m1", json::array({anyAllowTcp}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(parse(answer.body)["message"], "Failed to send firewall rules");
  EXPECT_EQ(rulesOf("m1").size(), 1u);
  EXPECT_TRUE(LoadServer("m1")->firewallEnabled);

  fake(0).On("FIREWALL UPDATE V2", Reply::Plain(500, "BROKEN"));
  auto sync = put("/api/management/server/m1/firewall/sync", json());
  EXPECT_EQ(sync.status, 500);
  EXPECT_EQ(parse(sync.body)["message"], "Failed to propagate global rules to satellite");
  EXPECT_TRUE(LoadServer("m1")->syncFirewall);
}

TEST_F(FirewallTest, SwitchingTheFirewallFollowsTheSatellite) {
  ASSERT_EQ(put("/api/management/server/m1/firewall", json()).status, 204);
  EXPECT_TRUE(LoadServer("m1")->firewallEnabled);
  ASSERT_EQ(Call("DELETE", "/api/management/server/m1/firewall", Operator()).status, 204);
  EXPECT_FALSE(LoadServer("m1")->firewallEnabled);
  EXPECT_EQ(fake(0).Requests().back().requestLine, "FIREWALL DISABLE V2");
  EXPECT_EQ(pushes(0), 0u);  // switching sends no rules

  fake(0).On("FIREWALL ENABLE V2", Reply::Plain(403, "REFUSED"));
  auto refused = put("/api/management/server/m1/firewall", json());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(parse(refused.body)["message"], "Failed to enable firewall");
  EXPECT_FALSE(LoadServer("m1")->firewallEnabled);
}

TEST_F(FirewallTest, JoiningAndLeavingSynchronisation) {
  const json other = rule("Anywhere", "10.1.1.1", "allow", "udp");
  ASSERT_EQ(editGlobal(json::array({anyAllowTcp, other})).status, 202);
  // An own rule equal to a global rule, added before joining.
  ASSERT_EQ(editRules("m1", json::array({anyAllowTcp})).status, 204);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(put("/api/management/server/m1/firewall/sync", json()).status, 204);
    json rules = rulesOf("m1");
    ASSERT_EQ(rules.size(), 2u) << rules;
    // The own rule stays own; the other global rule arrives as a copy (once, also the second
    // time, when the former copy is an own rule).
    EXPECT_EQ(lastPush(0)["rules"].size(), 2u);
    if (round == 0) {
      EXPECT_TRUE(rules[0]["isGlobalRule"]);
      EXPECT_EQ(rules[0]["from"], "10.1.1.1");
      EXPECT_FALSE(rules[1]["isGlobalRule"]);
    }

    const std::size_t before = pushes(0);
    ASSERT_EQ(Call("DELETE", "/api/management/server/m1/firewall/sync", Operator()).status, 204);
    EXPECT_FALSE(LoadServer("m1")->syncFirewall);
    for (const json& r : rulesOf("m1")) EXPECT_FALSE(r["isGlobalRule"]);
    EXPECT_EQ(pushes(0), before);  // leaving sends nothing
  }

  // Deleting the global rules leaves the former copies of a server that left.
  ASSERT_EQ(editGlobal(json::array(), json::array({globalRules()[0]["id"], globalRules()[1]["id"]}))
                .status,
            202);
  EXPECT_EQ(rulesOf("m1").size(), 2u);
}

TEST_F(FirewallTest, GlobalEditCopiesToEnabledServersAndPushesToSynchronisedOnlineOnes) {
  setFlags("m1", true, true);         // synchronised, online: pushed to
  setFlags("m2", true, true, false);  // synchronised, offline: stored only
  setFlags("m3", true, false);        // firewall on, not synchronised: stored only

  ASSERT_EQ(editGlobal(json::array({anyAllowTcp})).status, 202);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(machine(i));
    json rules = rulesOf(machine(i));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0]["isGlobalRule"]);
  }
  EXPECT_EQ(lastPush(0)["rules"].size(), 1u);
  EXPECT_EQ(pushes(1), 0u);
  EXPECT_EQ(pushes(2), 0u);

  // An edit with nothing to add or remove still copies to a server that lacks the rules.
  ASSERT_TRUE(Db().Exec("delete from ufw_rules where server_id = 'm3'"));
  ASSERT_EQ(editGlobal(json::array()).status, 202);
  EXPECT_EQ(rulesOf("m3").size(), 1u);

  // Removing only: the copies go from every server and m1 receives its new, empty list.
  const std::size_t before = pushes(0);
  ASSERT_EQ(editGlobal(json::array(), json::array({globalRules()[0]["id"]})).status, 202);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rulesOf(machine(i)).size(), 0u);
  EXPECT_EQ(pushes(0), before + 1);
  EXPECT_EQ(lastPush(0)["rules"].size(), 0u);
}

// A global push switches UFW on, so it goes only to servers whose firewall is on; a synchronised
// server with its firewall off keeps it off and holds the new rule for its next push.
TEST_F(FirewallTest, GlobalEditLeavesAFirewallThatIsOffAsItIs) {
  setFlags("m1", false, true);   // synchronised, firewall off
  setFlags("m2", true, true);    // synchronised, firewall on
  setFlags("m3", false, false);  // neither

  ASSERT_EQ(editGlobal(json::array({anyAllowTcp})).status, 202);
  EXPECT_EQ(pushes(0), 0u);
  EXPECT_FALSE(LoadServer("m1")->firewallEnabled);
  EXPECT_EQ(lastPush(1)["rules"].size(), 1u);
  EXPECT_EQ(pushes(2), 0u);
  EXPECT_EQ(rulesOf("m3").size(), 0u);

  json stored = rulesOf("m1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0]["isGlobalRule"]);
  // The next push to m1, an edit that switches its firewall on, carries the global rule.
  ASSERT_EQ(editRules("m1", json::array({rule("22", "10.0.0.1", "allow", "tcp")})).status, 204);
  json pushed = lastPush(0);
  EXPECT_EQ(pushed["enabled"], true);
  ASSERT_EQ(pushed["rules"].size(), 2u);
  EXPECT_EQ(pushed["rules"][0]["from"], "Anywhere");
}

TEST_F(FirewallTest, GlobalPushFailuresAreNotReported) {
  setFlags("m1", true, true);
  setFlags("m2", true, true);
  fake(0).On("FIREWALL UPDATE V2", Reply::Plain(500, "BROKEN"));
  const auto before = App().Firewall().Tally();
  EXPECT_EQ(editGlobal(json::array({anyAllowTcp})).status, 202);
  const auto after = App().Firewall().Tally();
  EXPECT_EQ(after.failed - before.failed, 1u);
  EXPECT_EQ(after.succeeded - before.succeeded, 1u);
  EXPECT_EQ(lastPush(1)["rules"].size(), 1u);
}

}  // namespace
}  // namespace skyvane::testing
