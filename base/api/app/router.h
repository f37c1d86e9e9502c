#pragma once

// The mobile app's API under /api/navari.

#include "base/deps.h"
#include "lib/http/router.h"

namespace skyvane::api::app {

// Mounts /api/navari/server/{machineId}/...: the device-token guard, WithServer and the JSON
// content type, in this order, before every handler.
void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware contentTypeJson);

}  // namespace skyvane::api::app
