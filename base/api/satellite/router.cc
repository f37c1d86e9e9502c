#include "base/api/satellite/router.h"

#include "base/api/common/activity.h"
#include "base/api/satellite/authentication.h"
#include "base/api/satellite/enroll.h"
#include "base/api/satellite/firewall.h"
#include "base/api/satellite/wireguard.h"

namespace skyvane::api::satellite {

void SetupRoutes(http::Router& router, const base::Deps& deps) {
  // "/api/server/enroll" also fits this prefix; it falls through to the next group because no
  // route below matches the rest of its path.
  http::Router& perServer = router.PathPrefix("/api/server/{machineId}").Subrouter();
  perServer.MaxBodyBytes(SatelliteBodyBytes);
  perServer.Use(authenticationWithCommunicationToken(deps.db));
  perServer
      .Handle("/firewall",
              [&deps](http::Request& r, http::ResponseWriter& w) { getFirewallRules(deps, r, w); })
      .Methods("GET");
  perServer
      .Handle("/wireguard", [&deps](http::Request& r,
                                    http::ResponseWriter& w) { getWireguardConfig(deps, r, w); })
      .Methods("GET");

  http::Router& enroll = router.PathPrefix("/api/server/enroll").Subrouter();
  enroll.MaxBodyBytes(SatelliteBodyBytes);
  enroll.Use(authenticationWithRegistrationKey(deps.config.registrationKey),
             common::Track(deps.activity, "server.enrol"));
  enroll
      .Handle("", [&deps](http::Request& r, http::ResponseWriter& w) { enrollServer(deps, r, w); })
      .Methods("POST");
}

}  // namespace skyvane::api::satellite
