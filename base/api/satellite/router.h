#pragma once

#include "base/deps.h"
#include "lib/http/router.h"

namespace skyvane::api::satellite {

// Mounts the satellite-facing routes: the per-server group under "/api/server/{machineId}",
// guarded by the server's communication token, then enrolment under "/api/server/enroll",
// guarded by the registration key.
void SetupRoutes(http::Router& router, const base::Deps& deps);

}  // namespace skyvane::api::satellite
