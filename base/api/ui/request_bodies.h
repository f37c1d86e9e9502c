#pragma once

// The JSON bodies the management API decodes that are its own (the others are stored records:
// container groups, recurring containers).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/database/models_firewall.h"
#include "lib/record/record.h"

namespace skyvane::api::ui {

// PUT /server/{machineId}: the billing columns of the server row.
struct BillingDetails {
  std::string serverName;
  int32_t billingPeriod = 0;  // months
  float cost = 0;
};
SKYVANE_RECORD(BillingDetails, SKYVANE_FIELD(BillingDetails, serverName, "-", "serverName"),
               SKYVANE_FIELD(BillingDetails, billingPeriod, "-", "billingPeriod"),
               SKYVANE_FIELD(BillingDetails, cost, "-", "cost"));

// The body of a rule edit, per server (R = FirewallRule) or global (R = GlobalFirewallRule).
template <class R>
struct RuleUpdate {
  std::vector<R> addRules;
  std::vector<int64_t> removeRules;
};
using ServerRuleUpdate = RuleUpdate<database::FirewallRule>;
using GlobalRuleUpdate = RuleUpdate<database::GlobalFirewallRule>;
SKYVANE_RECORD(ServerRuleUpdate, SKYVANE_FIELD(ServerRuleUpdate, addRules, "-", "addRules"),
               SKYVANE_FIELD(ServerRuleUpdate, removeRules, "-", "removeRules"));
SKYVANE_RECORD(GlobalRuleUpdate, SKYVANE_FIELD(GlobalRuleUpdate, addRules, "-", "addRules"),
               SKYVANE_FIELD(GlobalRuleUpdate, removeRules, "-", "removeRules"));

// The body of an assignment. Both ids are required: a server refers to a client only by the
// pair, and there is no way to clear it.
struct relayClient {
  std::optional<int64_t> relayServerId;
  std::optional<int64_t> relayClientId;
};
SKYVANE_RECORD(relayClient, SKYVANE_FIELD(relayClient, relayServerId, "-", "relayServerId"),
               SKYVANE_FIELD(relayClient, relayClientId, "-", "relayClientId"));

// PUT /server/{machineId}/package/transaction.
struct transaction {
  bool update = false;
  std::vector<std::string> install;
  std::vector<std::string> uninstall;
};
SKYVANE_RECORD(transaction, SKYVANE_FIELD(transaction, update, "-", "update"),
               SKYVANE_FIELD(transaction, install, "-", "install"),
               SKYVANE_FIELD(transaction, uninstall, "-", "uninstall"));

}  // namespace skyvane::api::ui
