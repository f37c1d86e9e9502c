#pragma once

#include "base/deps.h"
#include "lib/http/router.h"

namespace skyvane::api::satellite {

// Mounts the satellite-facing routes: the per-server group under "/api/server/{machineId}",
// guarded by the server's communication token, then enrolment under "/api/server/enroll",
// guarded by the registration key.
void SetupRoutes(http::Router& router, const base::Deps& deps);

// Satellites send an enrolment of a few hundred bytes and otherwise nothing; the limit applies
// before the guard, so an unauthenticated peer cannot make the server buffer more.
inline constexpr std::size_t SatelliteBodyBytes = 16 * 1024;

}  // namespace skyvane::api::satellite
