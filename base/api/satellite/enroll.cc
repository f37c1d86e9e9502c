#include "base/api/satellite/enroll.h"

#include "base/background/sysinfo.h"
#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "lib/json/json.h"

namespace skyvane::api::satellite {
namespace {

// The record the first refresh works on; the refresh fills in everything else.
database::Server newServer(const enrollment& e) {
  database::Server server;
  server.machineId = e.machineId;
  server.hoster = e.hoster;
  server.communicationToken = e.communicationToken;
  server.communicationHost = e.satelliteHost;
  server.communicationPort = e.satellitePort;
  server.hostname = "new-enrolled-server";
  return server;
}

}  // namespace

void enrollServer(http::Request& r, http::ResponseWriter& w) {
  auto body = json::Decode<enrollment>(r.body);
  if (!body) return http::Error(w, body.error().Text(), http::StatusBadRequest);

  if (auto st =
          database::CreateServerShell(body->machineId, body->satelliteHost, body->satellitePort,
                                      body->communicationToken, body->hoster);
      !st) {
    return http::Error(w, st.error().Text(), http::StatusInternalServerError);
  }

  // A satellite that never answered must not stay in the fleet.
  const database::Server server = newServer(*body);
  if (auto st = background::RefreshServerSysinfo(server); !st) {
    logging::Error("Failed to refresh sysinfo for new server",
                   {{"error", st.error()}, {"machineId", server.machineId}});
    (void)database::DeleteServer(server.machineId);
    return w.WriteHeader(http::StatusInternalServerError);
  }

  // The server is enrolled even when it cannot be read back; the answer then stays empty.
  auto full = database::GetFullServer(server.machineId);
  if (!full) {
    logging::Error("Failed to fetch new server details",
                   {{"error", full.error()}, {"machineId", server.machineId}});
    return;
  }
  // The first package inventory of the new server is fetched here once the package refresh
  // exists; its outcome does not change the answer.

  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::satellite
