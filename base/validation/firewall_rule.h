#pragma once

// The fields of a UFW rule in the forms the firewall takes, checked before a rule is stored or
// sent to any satellite:
//   to, from   "Anywhere", an IPv4 or IPv6 address ("10.0.0.9", "fd00::1"), a network in CIDR
//              form ("10.0.0.0/8", "fd00::/64"), a port ("22") or a port range ("6000:6007")
//   action     "allow", "deny" or "reject"
//   protocol   "tcp", "udp" or "any"
// Letters may be in any case, as the rule key compares rules without it ("ANYWHERE", "Allow",
// "FD00::1").
//
//   if (auto ok = validation::CheckFirewallRules(update.addRules); !ok) ... 400 ...

#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::validation {

struct RuleFields {
  std::string_view to;
  std::string_view from;
  std::string_view action;
  std::string_view protocol;
};

// InvalidInput naming the first field that is not in its form, its text a message for people:
// "Invalid firewall rule: protocol \"icmp\" is not tcp, udp or any".
Status CheckFirewallRule(const RuleFields& rule);

// Any rule type with the four text fields (per-server and global rules).
template <class Rule>
Status CheckFirewallRules(const std::vector<Rule>& rules) {
  for (const Rule& rule : rules) {
    if (Status ok = CheckFirewallRule({rule.to, rule.from, rule.action, rule.protocol}); !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace skyvane::validation
