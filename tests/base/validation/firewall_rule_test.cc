#include "base/validation/firewall_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skyvane::validation {
namespace {

TEST(FirewallRuleTest, EndpointsInEveryFormTheFirewallTakesPass) {
  for (const char* endpoint : {"Anywhere",
                               "anywhere",
                               "ANYWHERE",
                               "10.0.0.9",
                               "0.0.0.0",
                               "255.255.255.255",
                               "fd00::1",
                               "FD00::1",
                               "::",
                               "::ffff:10.0.0.1",
                               "10.0.0.0/8",
                               "10.0.0.0/0",
                               "192.168.1.0/24",
                               "10.0.0.1/32",
                               "fd00::/64",
                               "::/0",
                               "2001:db8::/128",
                               "22",
                               "1",
                               "65535",
                               "6000:6007",
                               "1:65535"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_TRUE(CheckFirewallRule({endpoint, "Anywhere", "allow", "tcp"}));
    EXPECT_TRUE(CheckFirewallRule({"Anywhere", endpoint, "allow", "tcp"}));
  }
}

TEST(FirewallRuleTest, ActionsAndProtocolsPassInAnyLetterCase) {
  for (const char* action : {"allow", "deny", "reject", "Allow", "DENY", "rEjEcT"}) {
    EXPECT_TRUE(CheckFirewallRule({"22", "Anywhere", action, "tcp"})) << action;
  }
  for (const char* protocol : {"tcp", "udp", "any", "TCP", "Udp", "ANY"}) {
    EXPECT_TRUE(CheckFirewallRule({"22", "Anywhere", "allow", protocol})) << protocol;
  }
}

TEST(FirewallRuleTest, FieldsOutsideTheirFormsAreRefusedNamingTheField) {
  struct Case {
    RuleFields rule;
    const char* reason;
  };
  const Case cases[] = {
      {{"", "Anywhere", "allow", "tcp"}, "to \"\" is not \"Anywhere\""},
      {{"any", "Anywhere", "allow", "tcp"}, "to \"any\" is not"},
      {{"Anywhere (v6)", "Anywhere", "allow", "tcp"}, "to \"Anywhere (v6)\""},
      {{"0", "Anywhere", "allow", "tcp"}, "to \"0\""},
      {{"65536", "Anywhere", "allow", "tcp"}, "to \"65536\""},
      {{"022", "Anywhere", "allow", "tcp"}, "to \"022\""},
      {{"+22", "Anywhere", "allow", "tcp"}, "to \"+22\""},
      {{"22/tcp", "Anywhere", "allow", "tcp"}, "to \"22/tcp\""},
      {{"80,443", "Anywhere", "allow", "tcp"}, "to \"80,443\""},
      {{"ssh", "Anywhere", "allow", "tcp"}, "to \"ssh\""},
      {{"6007:6000", "Anywhere", "allow", "tcp"}, "to \"6007:6000\""},
      {{"22:22", "Anywhere", "allow", "tcp"}, "to \"22:22\""},
      {{"0:22", "Anywhere", "allow", "tcp"}, "to \"0:22\""},
      {{"6000-6007", "Anywhere", "allow", "tcp"}, "to \"6000-6007\""},
      {{"Anywhere", "10.0.0.256", "allow", "tcp"}, "from \"10.0.0.256\""},
      {{"Anywhere", "10.0.0", "allow", "tcp"}, "from \"10.0.0\""},
      {{"Anywhere", "010.0.0.1", "allow", "tcp"}, "from \"010.0.0.1\""},
      {{"Anywhere", "10.0.0.0/33", "allow", "tcp"}, "from \"10.0.0.0/33\""},
      {{"Anywhere", "fd00::/129", "allow", "tcp"}, "from \"fd00::/129\""},
      {{"Anywhere", "10.0.0.0/", "allow", "tcp"}, "from \"10.0.0.0/\""},
      {{"Anywhere", "10.0.0.0/08", "allow", "tcp"}, "from \"10.0.0.0/08\""},
      {{"Anywhere", "fe80::1%eth0", "allow", "tcp"}, "from \"fe80::1%eth0\""},
      {{"Anywhere", "example.org", "allow", "tcp"}, "from \"example.org\""},
      {{"Anywhere", " 10.0.0.1", "allow", "tcp"}, "from \" 10.0.0.1\""},
      {{"Anywhere", "10.0.0.1\nport 22", "allow", "tcp"}, "from \"10.0.0.1?port 22\""},
      {{"Anywhere", std::string_view("10.0.0.1\0/8", 11), "allow", "tcp"}, "from \"10.0.0.1?/8\""},
      {{std::string_view("::1\0", 4), "Anywhere", "allow", "tcp"}, "to \"::1?\""},
      {{"22", "Anywhere", "limit", "tcp"}, "action \"limit\" is not allow, deny or reject"},
      {{"22", "Anywhere", "", "tcp"}, "action \"\" is not"},
      {{"22", "Anywhere", "allow ", "tcp"}, "action \"allow \" is not"},
      {{"22", "Anywhere", "allow", "icmp"}, "protocol \"icmp\" is not tcp, udp or any"},
      {{"22", "Anywhere", "allow", ""}, "protocol \"\" is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Status checked = CheckFirewallRule(c.rule);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Is(ErrorKind::InvalidInput));
    EXPECT_NE(checked.error().Text().find(c.reason), std::string::npos) << checked.error().Text();
  }
}

TEST(FirewallRuleTest, AListIsRefusedForItsFirstBadRule) {
  struct Rule {
    std::string to, from, action, protocol;
  };
  EXPECT_TRUE(CheckFirewallRules(std::vector<Rule>{}));
  EXPECT_TRUE(CheckFirewallRules(std::vector<Rule>{{"22", "Anywhere", "allow", "tcp"}}));
  Status checked = CheckFirewallRules(std::vector<Rule>{{"22", "Anywhere", "allow", "tcp"},
                                                        {"22", "Anywhere", "allow", "sctp"},
                                                        {"x", "Anywhere", "allow", "tcp"}});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Text(),
            "Invalid firewall rule: protocol \"sctp\" is not tcp, udp or any");
}

}  // namespace
}  // namespace skyvane::validation
