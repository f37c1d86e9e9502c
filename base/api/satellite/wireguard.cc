#include "base/api/satellite/wireguard.h"

#include "base/api/satellite/authentication.h"
#include "base/logging/logging.h"
#include "base/relay/api.h"
#include "lib/http/status.h"

namespace skyvane::api::satellite {

void getWireguardConfig(const base::Deps& deps, http::Request& r, http::ResponseWriter& w) {
  const database::Server* server = ServerFromContext(r);
  if (server == nullptr) {
    w.WriteHeader(http::StatusInternalServerError);
    return;
  }
  auto configuration =
      relay::GetRelayClientConfig(relay::OptionsFrom(deps.config), *server, r.stop);
  if (!configuration) {
    // The satellite learns only that there is nothing for it now; the operator finds why here.
    if (!relay::IsNoRelayClient(configuration.error())) {
      logging::Warn("Failed to get relay client config",
                    {{"machineId", server->machineId}, {"error", configuration.error()}});
    }
    w.WriteHeader(http::StatusNotFound);
    return;
  }
  // The text holds the client's private key: no cache may keep it.
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(http::StatusOK);
  w.Write(*configuration);
}

}  // namespace skyvane::api::satellite
