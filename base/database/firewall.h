#pragma once

// The firewall rule store: a server's rules (its own and its copies of global rules), the global
// rules, and the server's firewall and synchronisation flags. Every change runs in one
// transaction and applies completely or not at all.
//
//   auto rules = database::GetFirewallRules(db, machineId);   // copies first, then own rules
//   database::UpdateFirewallData(db, machineId, true, {4, 7}, {rule});

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_firewall.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// "to=..|from=..|action=..|protocol=.." in lower case: rules with the same four fields, whatever
// the case of their letters, have the same key.
std::string GetRuleKey(const FirewallRule& rule);
std::string GetGlobalRuleKey(const GlobalFirewallRule& rule);

// The server's rules: the copies of global rules by ascending global rule id, then its own
// rules; ties by from, to and action. isGlobalRule is left false (see MarkGlobalCopies).
Result<std::vector<FirewallRule>> GetFirewallRules(DbMap& db, std::string_view machineId);

// Sets isGlobalRule on every rule that is the copy of a global rule.
void MarkGlobalCopies(std::vector<FirewallRule>& rules);

// Every global rule, in no particular order.
Result<std::vector<GlobalFirewallRule>> GetGlobalRules(DbMap& db);

// Removes the server's rules with the given ids (ids of other servers' rules are left alone),
// records whether its firewall is on, and adds the rules (their ids, global rule ids and server
// ids are ignored). On a synchronised server a rule equal to a global rule by key becomes a copy
// of it and takes the global rule's spelling; a rule the server already has is skipped.
Status UpdateFirewallData(DbMap& db, std::string_view machineId, bool enabled,
                          const std::vector<int64_t>& rulesToRemove,
                          const std::vector<FirewallRule>& rulesToAdd);

// Records whether the server's firewall is on.
Status SetFirewallEnabled(DbMap& db, std::string_view machineId, bool enabled);

// The server follows the global rules: the flag is set and every global rule is copied to it,
// except those it has already as a rule of its own (which stay its own).
Status JoinFirewallSync(DbMap& db, std::string_view machineId);

// The server leaves synchronisation; its copies of global rules become its own rules.
Status DisableFirewallSync(DbMap& db, std::string_view machineId,
                           const AlsoInTransaction& also = {});

// Removes the global rules with the given ids (with their copies on every server), adds the new
// ones (a rule equal to an existing global rule fails the whole update) and copies every global
// rule to every server that lacks it and whose firewall is on or that is synchronised. So every
// server a global push reaches (GetSynchronisedOnlineServers) holds every global rule.
Status UpdateGlobalRules(DbMap& db, const std::vector<GlobalFirewallRule>& rulesToAdd,
                         const std::vector<int64_t>& rulesToRemove,
                         const AlsoInTransaction& also = {});

// The servers a global rule change is pushed to: synchronised, online and with the firewall on.
// The push switches UFW on, so a server whose firewall is off is left alone; it holds the copies
// and receives them with its next push.
Result<std::vector<Server>> GetSynchronisedOnlineServers(DbMap& db);

}  // namespace skyvane::database
