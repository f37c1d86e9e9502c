#pragma once

// GET /metrics: the process's metrics in the Prometheus text format.
//
// Where it is served decides who may read it: with METRICS_LISTEN_ADDRESS set, on that listener
// alone and without a sign-in (a private interface that only the scraper reaches); otherwise on
// the main listener behind the management API's guard (see api::SetupApiRouter).

#include "lib/http/response_writer.h"
#include "lib/metrics/registry.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::base {

// Renders `registry`, which outlives the handler.
http::Handler MetricsHandler(const metrics::Registry& registry);

// Mounts GET /metrics on `router` as it stands, wrapped in `guard` when one is given.
void SetupMetricsRoute(http::Router& router, const metrics::Registry& registry,
                       const http::Middleware& guard = {});

}  // namespace skyvane::base
