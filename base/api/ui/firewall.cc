// The firewall endpoints: a server's rules, its firewall and synchronisation switches, and the
// global rules with their background pushes.

#include "base/database/firewall.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/request_bodies.h"
#include "base/background/firewall_push.h"
#include "base/logging/logging.h"
#include "base/protocol/firewall.h"
#include "base/validation/firewall_rule.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// Switches UFW at the satellite, then records the new state.
void switchFirewall(const base::Deps& d, http::Request& r, http::ResponseWriter& w, bool enable) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  const char* answer = enable ? "Failed to enable firewall" : "Failed to disable firewall";
  auto switched = enable ? protocol::EnableFirewall(*server, d.satellite, r.stop)
                         : protocol::DisableFirewall(*server, d.satellite, r.stop);
  if (!switched) {
    logging::Error(enable ? "Failed to enable the firewall" : "Failed to disable the firewall",
                   {{"error", switched.error()}});
    return common::WriteError(w, http::StatusInternalServerError, answer, switched.error());
  }
  if (auto saved = database::SetFirewallEnabled(d.db, server->machineId, enable); !saved) {
    return common::WriteStoreError(w, answer, saved.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace

void getServerRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto rules = database::GetFirewallRules(d.db, server->machineId);
  if (!rules) return common::WriteStoreError(w, "Failed to fetch ufw rules", rules.error());
  database::MarkGlobalCopies(*rules);
  common::WriteJson(w, json::EncodeLine(*rules));
}

void enableFirewall(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  switchFirewall(d, r, w, true);
}

void disableFirewall(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  switchFirewall(d, r, w, false);
}

void updateRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto update = json::Decode<ServerRuleUpdate>(r.body);
  if (!update) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              update.error());
  }
  if (Status checked = validation::CheckFirewallRules(update->addRules); !checked) {
    return common::WriteError(w, http::StatusBadRequest, checked.error().Text());
  }
  // An edit also records the firewall as on: the push below switches it on at the satellite.
  if (auto saved = database::UpdateFirewallData(d.db, server->machineId, true, update->removeRules,
                                                update->addRules);
      !saved) {
    return common::WriteStoreError(w, "Failed to update firewall data", saved.error());
  }
  // The store keeps the edit when the push fails; the next successful push brings it across.
  if (auto pushed = protocol::UpdateFirewall(d.db, *server, d.satellite, r.stop); !pushed) {
    logging::Error("Failed to replace rules", {{"error", pushed.error()}});
    return common::WriteError(w, http::StatusInternalServerError, "Failed to send firewall rules",
                              pushed.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void enableFirewallSync(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  if (auto joined = database::JoinFirewallSync(d.db, server->machineId); !joined) {
    logging::Error("Failed to enable the firewall sync", {{"error", joined.error()}});
    return common::WriteStoreError(w, "Failed to enable firewall sync", joined.error());
  }
  if (auto pushed = protocol::EnableFirewallSync(d.db, *server, d.satellite, r.stop); !pushed) {
    logging::Error("Failed to enable the firewall sync", {{"error", pushed.error()}});
    return common::WriteError(w, http::StatusInternalServerError,
                              "Failed to propagate global rules to satellite", pushed.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void disableFirewallSync(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  // The satellite keeps its rules; only their link to the global rules goes.
  if (auto left = database::DisableFirewallSync(d.db, server->machineId, common::ActivityHook(r));
      !left) {
    return common::WriteStoreError(w, "Failed to disable firewall sync", left.error());
  }
  common::SettleActivity(r);
  w.WriteHeader(http::StatusNoContent);
}

void getGlobalRules(const base::Deps& d, http::Request&, http::ResponseWriter& w) {
  auto rules = database::GetGlobalRules(d.db);
  if (!rules) return common::WriteStoreError(w, "Failed to fetch global ufw rules", rules.error());
  common::WriteJson(w, json::EncodeLine(*rules));
}

void updateGlobalRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto update = json::Decode<GlobalRuleUpdate>(r.body);
  if (!update) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              update.error());
  }
  // Global rules reach every synchronised server: checked like a server's own.
  if (Status checked = validation::CheckFirewallRules(update->addRules); !checked) {
    return common::WriteError(w, http::StatusBadRequest, checked.error().Text());
  }
  if (auto saved = database::UpdateGlobalRules(d.db, update->addRules, update->removeRules,
                                               common::ActivityHook(r));
      !saved) {
    logging::Error("Failed to update global rules", {{"error", saved.error()}});
    return common::WriteStoreError(w, "Failed to write firewall rules", saved.error());
  }
  // The rules are stored with their entry; the pushes that follow are not part of the change.
  common::SettleActivity(r);
  // The pushes go on after the answer; their outcome is not reported.
  if (auto started = d.firewall.UpdateGlobalFirewallRules(); !started) {
    logging::Error("Failed to update global rules", {{"error", started.error()}});
    return common::WriteStoreError(w, "Failed to write firewall rules", started.error());
  }
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace skyvane::api::ui
