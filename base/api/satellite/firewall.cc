#include "base/api/satellite/firewall.h"

#include "base/api/satellite/authentication.h"
#include "base/api/satellite/firewall_configuration.h"
#include "base/database/firewall.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::satellite {
namespace {

template <class R>
FirewallConfigurationRule reduced(const R& rule) {
  return {.to = rule.to, .from = rule.from, .action = rule.action, .protocol = rule.protocol};
}

}  // namespace

void getFirewallRules(const base::Deps& deps, http::Request& r, http::ResponseWriter& w) {
  const database::Server* server = ServerFromContext(r);
  if (server == nullptr) {
    w.WriteHeader(http::StatusInternalServerError);
    return;
  }
  auto rules = database::GetFirewallRules(deps.db, server->machineId);
  Result<std::vector<database::GlobalFirewallRule>> globals;
  if (rules) globals = database::GetGlobalRules(deps.db);
  if (!rules || !globals) {
    logging::Error(
        "Failed to fetch firewall rules",
        {{"machineId", server->machineId}, {"error", rules ? globals.error() : rules.error()}});
    w.WriteHeader(http::StatusInternalServerError);
    return;
  }
  FirewallConfiguration configuration{.enabled = server->firewallEnabled};
  configuration.rules.reserve(rules->size() + globals->size());
  for (const auto& rule : *rules) configuration.rules.push_back(reduced(rule));
  for (const auto& rule : *globals) configuration.rules.push_back(reduced(rule));
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(configuration));
}

}  // namespace skyvane::api::satellite
