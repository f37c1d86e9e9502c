#pragma once

// The mobile app's API under /api/navari: the activation of a pairing, and the device-token
// guard that the app's per-server routes run behind.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::api::app {

// Mounts "/api/navari" on router; `contentTypeJson` sets the answers' content type.
void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware contentTypeJson);

}  // namespace skyvane::api::app
