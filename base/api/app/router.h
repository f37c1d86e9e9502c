#pragma once

// The mobile app's API under /api/navari: the activation of a pairing, and the per-server routes
// that run behind the device-token guard.

#include "base/deps.h"
#include "lib/http/router.h"

namespace skyvane::api::app {

// Mounts POST /api/navari/login and /api/navari/server/{machineId}/...: the device-token guard,
// WithServer and the JSON content type, in this order, before every per-server handler.
void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware contentTypeJson);

}  // namespace skyvane::api::app
