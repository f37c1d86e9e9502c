#include "base/protocol/firewall.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/database/firewall.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {
namespace {

// The payload of FIREWALL UPDATE: the satellite replaces its rules with these.
struct FirewallUpdate {
  bool enabled = true;
  std::vector<database::FirewallRule> rules;
};
SKYVANE_RECORD(FirewallUpdate, SKYVANE_FIELD(FirewallUpdate, enabled, "-", "enabled"),
               SKYVANE_FIELD(FirewallUpdate, rules, "-", "rules"));

// Sends the request; fails on any answer but the request's success status, with the satellite's
// status text after `failure`.
Status send(const database::Server& server, const Limits& limits, const Request& request,
            const SatelliteRequest& known, std::string_view failure, std::stop_token stop) {
  auto client = NewClient<json::RawMessage>(SatelliteFor(server, limits));
  auto answer = client.SendRequest(request, stop);
  if (!answer) return std::unexpected(answer.error());
  if (answer->StatusCode != known.successStatus) {
    return Fail(fmt::format("{}: {}", failure, answer->StatusText));
  }
  return {};
}

}  // namespace

Status EnableFirewall(const database::Server& server, const Limits& limits, std::stop_token stop) {
  return send(server, limits, NewRequest(requests::FirewallEnable), requests::FirewallEnable,
              "firewall enable failed", stop);
}

Status DisableFirewall(const database::Server& server, const Limits& limits, std::stop_token stop) {
  return send(server, limits, NewRequest(requests::FirewallDisable), requests::FirewallDisable,
              "firewall disable failed", stop);
}

Status UpdateFirewall(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop) {
  auto rules = database::GetFirewallRules(db, server.machineId);
  if (!rules) return std::unexpected(rules.error());
  Request request = NewRequest(requests::FirewallUpdate);
  request.SetPayload(FirewallUpdate{.enabled = true, .rules = std::move(*rules)});
  return send(server, limits, request, requests::FirewallUpdate, "firewall update failed", stop);
}

Status EnableFirewallSync(database::DbMap& db, const database::Server& server, const Limits& limits,
                          std::stop_token stop) {
  return UpdateFirewall(db, server, limits, stop);
}

}  // namespace skyvane::protocol
