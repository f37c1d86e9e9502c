/*
 * Stores firewall rules in PostgreSQL: a server's rows in ufw_rules, global rules in
 * global_ufw_rules, and the firewall_enabled and sync_firewall flags on servers. A copy of a
 * global rule is a ufw_rules row whose global_rule_id points at it. The copyGlobalRulesTo template
 * is shared: each caller formats in its own server condition, and on conflict do nothing skips the
 * rows a server already has. DisableFirewallSync clears global_rule_id so a server's copies become
 * its own rules. DisableFirewallSync and UpdateGlobalRules run the caller's AlsoInTransaction work
 * inside their transaction, just before the commit.
 */
#include "base/database/firewall.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "lib/json/json.h"

namespace skyvane::database {
namespace {

// One rule to add as jsonb_to_recordset reads it.
struct RuleRow {
  std::string to;
  std::string from;
  std::string action;
  std::optional<int32_t> globalRuleId;  // null for own rules
  std::string protocol;
};
// The last argument of each field matches a column that insertRules declares for
// jsonb_to_recordset. If a name differs, PostgreSQL reads that column as null.
SKYVANE_RECORD(RuleRow, SKYVANE_FIELD(RuleRow, to, "-", "to"),
               SKYVANE_FIELD(RuleRow, from, "-", "from"),
               SKYVANE_FIELD(RuleRow, action, "-", "action"),
               SKYVANE_FIELD(RuleRow, globalRuleId, "-", "global_rule_id"),
               SKYVANE_FIELD(RuleRow, protocol, "-", "protocol"));

// Every rule to add arrives as one jsonb parameter, so the statement text never changes with
// the rules' content.
constexpr std::string_view insertRules = R"(
insert into ufw_rules ("to", "from", action, global_rule_id, protocol, server_id)
select r."to", r."from", r.action, r.global_rule_id, r.protocol, $2
from jsonb_to_recordset($1::jsonb)
  as r("to" text, "from" text, action text, global_rule_id int, protocol text)
on conflict do nothing)";

// Copies every global rule to the servers the condition picks; rows a server has already
// (copies, or own rules with the same four fields) are skipped.
constexpr std::string_view copyGlobalRulesTo = R"(
insert into ufw_rules ("to", "from", action, protocol, global_rule_id, server_id)
select g."to", g."from", g.action, g.protocol, g.id, s.machine_id
from global_ufw_rules g cross join servers s
where {}
on conflict do nothing)";

// For to "22/TCP", from "Any", action "ALLOW" and protocol "tcp", the key is
// "to=22/tcp|from=any|action=allow|protocol=tcp". Each character goes through unsigned char before
// tolower, because a negative char value is undefined for tolower.
std::string ruleKey(std::string_view to, std::string_view from, std::string_view action,
                    std::string_view protocol) {
  std::string key = fmt::format("to={}|from={}|action={}|protocol={}", to, from, action, protocol);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// Ids travel as one int[] parameter: "{4,7}".
std::string idArray(const std::vector<int64_t>& ids) {
  // The doubled braces print literal braces around the comma-joined ids. Callers pass only
  // non-empty lists, and the SQL casts the text to bigint[].
  return fmt::format("{{{}}}", fmt::join(ids, ","));
}

// Drops the statement's result and keeps only the failure, so every write here can return a
// Status.
Status exec(SqlExecutor& db, std::string_view sql, const pg::Params& params) {
  auto res = db.ExecParams(sql, params);
  if (!res) return std::unexpected(res.error());
  return {};
}

// The rules to add as rows: on a synchronised server, rules equal to a global rule become
// copies of it, spelt as the global rule is.
std::vector<RuleRow> rowsToAdd(const std::vector<FirewallRule>& rules, bool synchronised,
                               const std::vector<GlobalFirewallRule>& globals) {
  // When two global rules share a key, emplace keeps the first one.
  std::unordered_map<std::string, const GlobalFirewallRule*> byKey;
  for (const GlobalFirewallRule& g : globals) byKey.emplace(GetGlobalRuleKey(g), &g);
  std::vector<RuleRow> rows;
  rows.reserve(rules.size());
  for (const FirewallRule& rule : rules) {
    // A server that is not synchronised never matches a global rule, so all of its rules are added
    // as its own rows.
    auto found = synchronised ? byKey.find(GetRuleKey(rule)) : byKey.end();
    if (found == byKey.end()) {
      rows.push_back({rule.to, rule.from, rule.action, std::nullopt, rule.protocol});
      continue;
    }
    const GlobalFirewallRule& g = *found->second;
    // The row takes the global rule's id and spelling. An own rule "ALLOW" that matches a global
    // "allow" is stored as "allow".
    rows.push_back({g.to, g.from, g.action, g.id, g.protocol});
  }
  return rows;
}

}  // namespace

std::string GetRuleKey(const FirewallRule& rule) {
  return ruleKey(rule.to, rule.from, rule.action, rule.protocol);
}

std::string GetGlobalRuleKey(const GlobalFirewallRule& rule) {
  return ruleKey(rule.to, rule.from, rule.action, rule.protocol);
}

// PostgreSQL sorts nulls last in ascending order, so own rules, whose global_rule_id is null, come
// after the copies.
Result<std::vector<FirewallRule>> GetFirewallRules(DbMap& db, std::string_view machineId) {
  return db.Select<FirewallRule>(
      "select * from ufw_rules where server_id = $1 "
      "order by global_rule_id, \"from\", \"to\", action",
      machineId);
}

void MarkGlobalCopies(std::vector<FirewallRule>& rules) {
  for (FirewallRule& rule : rules) rule.isGlobalRule = rule.globalRuleId.has_value();
}

Result<std::vector<GlobalFirewallRule>> GetGlobalRules(DbMap& db) {
  return db.Select<GlobalFirewallRule>("select * from global_ufw_rules");
}

Status UpdateFirewallData(DbMap& db, std::string_view machineId, bool enabled,
                          const std::vector<int64_t>& rulesToRemove,
                          const std::vector<FirewallRule>& rulesToAdd) {
  auto globals = GetGlobalRules(db);
  if (!globals) return std::unexpected(globals.error());

  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // The server_id condition keeps ids that belong to other servers' rules from being deleted.
  if (!rulesToRemove.empty()) {
    if (auto st = exec(*tx, "delete from ufw_rules where server_id = $1 and id = any($2::bigint[])",
                       pg::MakeParams(machineId, idArray(rulesToRemove)));
        !st) {
      return st;
    }
  }
  if (auto st = exec(*tx, "update servers set firewall_enabled = $1 where machine_id = $2",
                     pg::MakeParams(enabled, machineId));
      !st) {
    return st;
  }
  // coalesce treats a null sync_firewall as false. The int cast suits SelectInt, and 1 means
  // synchronised. This is read inside the same transaction as the updates above.
  auto synchronised = tx->SelectInt(
      "select coalesce(sync_firewall, false)::int from servers where machine_id = $1", machineId);
  if (!synchronised) return std::unexpected(synchronised.error());

  if (!rulesToAdd.empty()) {
    // All rows go as one JSON parameter. Rows that conflict with existing rules are skipped by on
    // conflict do nothing.
    const std::string rows = json::Encode(rowsToAdd(rulesToAdd, *synchronised == 1, *globals));
    if (auto st = exec(*tx, insertRules, pg::MakeParams(rows, machineId)); !st) return st;
  }
  return tx->Commit();
}

Status SetFirewallEnabled(DbMap& db, std::string_view machineId, bool enabled) {
  return exec(db, "update servers set firewall_enabled = $1 where machine_id = $2",
              pg::MakeParams(enabled, machineId));
}

Status JoinFirewallSync(DbMap& db, std::string_view machineId) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto st = exec(*tx, "update servers set sync_firewall = true where machine_id = $1",
                     pg::MakeParams(machineId));
      !st) {
    return st;
  }
  // Only fixed condition text is formatted into the statement; the machine id travels as $1.
  if (auto st =
          exec(*tx, fmt::format(copyGlobalRulesTo, "s.machine_id = $1"), pg::MakeParams(machineId));
      !st) {
    return st;
  }
  return tx->Commit();
}

Status DisableFirewallSync(DbMap& db, std::string_view machineId, const AlsoInTransaction& also) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto st = exec(*tx, "update servers set sync_firewall = false where machine_id = $1",
                     pg::MakeParams(machineId));
      !st) {
    return st;
  }
  // Once global_rule_id is null, later global changes no longer treat these rows as copies.
  if (auto st = exec(*tx, "update ufw_rules set global_rule_id = null where server_id = $1",
                     pg::MakeParams(machineId));
      !st) {
    return st;
  }
  // The caller's extra work runs in this transaction. If it fails, the function returns before the
  // commit.
  if (Status st = RunAlso(also, *tx); !st) return st;
  return tx->Commit();
}

Status UpdateGlobalRules(DbMap& db, const std::vector<GlobalFirewallRule>& rulesToAdd,
                         const std::vector<int64_t>& rulesToRemove, const AlsoInTransaction& also) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (!rulesToRemove.empty()) {
    if (auto st = exec(*tx, "delete from global_ufw_rules where id = any($1::bigint[])",
                       pg::MakeParams(idArray(rulesToRemove)));
        !st) {
      return st;
    }
  }
  if (!rulesToAdd.empty()) {
    std::vector<GlobalFirewallRule> added = rulesToAdd;
    // The ids are zeroed on a copy, so the caller's vector stays unchanged.
    for (GlobalFirewallRule& rule : added) rule.id = 0;
    if (auto st = tx->InsertMany(std::span<GlobalFirewallRule>(added)); !st) return st;
  }
  // Synchronised servers get the copies even while their firewall is off, so the list a later
  // push sends them (a rule edit, which switches the firewall on) holds every global rule.
  constexpr std::string_view copyTargets = "s.firewall_enabled is true or s.sync_firewall is true";
  // The condition picks servers whose firewall is on or that are synchronised. The statement takes
  // no parameters, hence the empty list.
  if (auto st = exec(*tx, fmt::format(copyGlobalRulesTo, copyTargets), {}); !st) return st;
  if (Status st = RunAlso(also, *tx); !st) return st;
  return tx->Commit();
}

Result<std::vector<Server>> GetSynchronisedOnlineServers(DbMap& db) {
  // A push always says "enabled": a server whose firewall was switched off stays off.
  return db.Select<Server>(
      "select * from servers "
      "where sync_firewall = true and is_online = true and firewall_enabled = true");
}

}  // namespace skyvane::database
