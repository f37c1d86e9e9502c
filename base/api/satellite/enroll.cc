#include "base/api/satellite/enroll.h"

#include "base/api/common/activity.h"
#include "base/api/common/error_response.h"
#include "base/api/satellite/enrollment_check.h"
#include "base/background/packages.h"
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

void enrollServer(const base::Deps& deps, http::Request& r, http::ResponseWriter& w) {
  auto decoded = json::Decode<enrollment>(r.body);
  if (!decoded) return http::Error(w, decoded.error().Text(), http::StatusBadRequest);
  auto body = CheckEnrollment(std::move(*decoded));
  if (!body) return http::Error(w, body.error().Text(), http::StatusBadRequest);
  // The satellite enrols itself; its entry names the host it can be reached at, never its token.
  common::SetActivityActor(r, {activity::ActorSatellite, body->machineId, body->machineId});
  common::SetActivityServer(r, body->machineId);
  common::AddActivityParam(r, "hoster", body->hoster);
  common::AddActivityParam(r, "satelliteHost", body->satelliteHost);
  common::AddActivityParam(r, "satellitePort", body->satellitePort);

  if (auto st =
          database::CreateServerShell(deps.db, body->machineId, body->satelliteHost,
                                      body->satellitePort, body->communicationToken, body->hoster);
      !st) {
    // A database that cannot serve now is told as such, so the satellite retries later.
    return http::Error(w, st.error().Text(), common::StoreErrorStatus(st.error()));
  }

  // A satellite that never answered must not stay in the fleet. A caller that goes away ends
  // the first exchange, and the server is removed as if the satellite had not answered.
  const database::Server server = newServer(*body);
  if (auto st = deps.sysinfo.RefreshServer(server, r.stop); !st) {
    logging::Error("Failed to refresh sysinfo for new server",
                   {{"error", st.error()}, {"machineId", server.machineId}});
    (void)database::DeleteServer(deps.db, server.machineId);
    common::FailActivity(r, "Failed to refresh sysinfo for new server");
    return w.WriteHeader(http::StatusInternalServerError);
  }

  // The server is enrolled even when it cannot be read back; the answer then stays empty.
  auto full = database::GetFullServer(deps.db, server.machineId);
  if (!full) {
    logging::Error("Failed to fetch new server details",
                   {{"error", full.error()}, {"machineId", server.machineId}});
    return;
  }
  // The first package inventory of the new server, with its notices; it may run a whole
  // unattended update, so it goes on after the answer and its outcome does not change it.
  deps.packages.RefreshEnrolled(*full);

  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::satellite
