// The relay VPN in the management API: the relay clients, those no server uses, and the
// assignment of a client to a server.

#include "base/database/relay.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/request_bodies.h"
#include "base/background/relay_push.h"
#include "base/logging/logging.h"
#include "base/relay/api.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

constexpr const char* relayListFailure = "Failed to get relay clients";
constexpr const char* assignFailure = "Failed to update relay client config";

Result<std::vector<database::RelayClient>> listRelayClients(const base::Deps& d, http::Request& r) {
  auto clients = relay::GetAllRelayClients(relay::OptionsFrom(d.config), r.stop);
  if (!clients) logging::Error(relayListFailure, {{"error", clients.error()}});
  return clients;
}

}  // namespace

void getRelayClients(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto clients = listRelayClients(d, r);
  if (!clients) {
    return common::WriteError(w, http::StatusInternalServerError, relayListFailure,
                              clients.error());
  }
  common::WriteJson(w, json::EncodeLine(*clients));
}

void getAvailableRelayClients(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto clients = listRelayClients(d, r);
  if (!clients) {
    return common::WriteError(w, http::StatusInternalServerError, relayListFailure,
                              clients.error());
  }
  auto used = database::GetUsedRelayPairs(d.db);
  if (!used) {
    return common::WriteStoreError(w, "Failed to fetch servers", used.error());
  }
  std::erase_if(*clients, [&used](const database::RelayClient& c) {
    const database::RelayPair pair{.relayClientId = c.id, .relayServerId = c.relayServerId};
    return std::find(used->begin(), used->end(), pair) != used->end();
  });
  common::WriteJson(w, json::EncodeLine(*clients));
}

void updateRelayClient(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, assignFailure);
  if (server == nullptr) return;
  auto body = json::Decode<relayClient>(r.body);
  if (!body) return common::WriteError(w, http::StatusBadRequest, assignFailure, body.error());
  if (!body->relayServerId || !body->relayClientId) {
    return common::WriteError(
        w, http::StatusBadRequest, assignFailure,
        Error(ErrorKind::InvalidInput, "relayServerId and relayClientId are both required"));
  }
  auto servers = database::AssignRelayClient(
      d.db, server->machineId,
      {.relayClientId = *body->relayClientId, .relayServerId = *body->relayServerId},
      common::ActivityHook(r));
  if (!servers) {
    return common::WriteStoreError(w, assignFailure, servers.error());
  }
  // The assignment is stored with its entry; the push after it is not part of the change.
  common::SettleActivity(r);
  d.relay.Push(std::move(*servers));
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::ui
