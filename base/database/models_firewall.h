#pragma once

// UFW rules: a server's own rules and its copies of global rules live in ufw_rules; the global
// rules themselves in global_ufw_rules.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/record/record.h"

namespace skyvane::database {

struct FirewallRule {
  int32_t id = 0;
  std::string to;
  std::string from;
  std::string action;
  std::string protocol;
  std::optional<int32_t> globalRuleId;  // set on copies of a global rule
  bool isGlobalRule = false;            // filled on output from globalRuleId
  std::string serverId;
};
SKYVANE_RECORD(FirewallRule, SKYVANE_FIELD(FirewallRule, id, "id,primarykey,autoincrement", "id"),
               SKYVANE_FIELD(FirewallRule, to, "to", "to"),
               SKYVANE_FIELD(FirewallRule, from, "from", "from"),
               SKYVANE_FIELD(FirewallRule, action, "action", "action"),
               SKYVANE_FIELD(FirewallRule, protocol, "protocol", "protocol"),
               SKYVANE_FIELD(FirewallRule, globalRuleId, "global_rule_id", "-"),
               SKYVANE_FIELD(FirewallRule, isGlobalRule, "-", "isGlobalRule"),
               SKYVANE_FIELD(FirewallRule, serverId, "server_id", "-"));

struct GlobalFirewallRule {
  int32_t id = 0;
  std::string to;
  std::string from;
  std::string action;
  std::string protocol;
};
SKYVANE_RECORD(GlobalFirewallRule,
               SKYVANE_FIELD(GlobalFirewallRule, id, "id,primarykey,autoincrement", "id"),
               SKYVANE_FIELD(GlobalFirewallRule, to, "to", "to"),
               SKYVANE_FIELD(GlobalFirewallRule, from, "from", "from"),
               SKYVANE_FIELD(GlobalFirewallRule, action, "action", "action"),
               SKYVANE_FIELD(GlobalFirewallRule, protocol, "protocol", "protocol"));

}  // namespace skyvane::database
