#pragma once

// The health endpoints that load balancers and Kubernetes probe, without a sign-in:
//   GET /healthz  200 "ok" while the process runs and serves HTTP (liveness);
//   GET /readyz   200 "ready", or 503 "not ready: <reason>" (see Readiness).

#include "base/health/readiness.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::health {

// Mounts both routes; `readiness` outlives the router.
void SetupRoutes(http::Router& router, Readiness& readiness);

}  // namespace skyvane::health
