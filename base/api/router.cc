#include "base/api/router.h"

#include "base/api/app/router.h"
#include "base/api/auth.h"
#include "base/api/common/activity.h"
#include "base/api/relay/router.h"
#include "base/api/satellite/router.h"
#include "base/api/ui/router.h"
#include "base/metrics/process_metrics.h"
#include "base/metrics/routes.h"
#include "lib/http/router.h"

namespace skyvane::api {

http::Handler contentTypeJson(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    w.Header().Set("Content-Type", "application/json");
    next(r, w);
  };
}

Status SetupApiRouter(http::Router& router, const base::Deps& deps) {
  // Every request gets an id first: the activity trail and the logs name it.
  router.Use(common::RequestIdStep());
  // The route groups are mounted in a fixed order; the router tries them in that order.
  auto authenticate = getZitadelMiddleware(zitadelSettings(deps.config));
  if (!authenticate) return Fail("failed to set up the OpenID Connect guard", authenticate.error());
  ui::SetupRoutes(router, deps, *authenticate, contentTypeJson);
  relay::SetupRoutes(router, deps, *authenticate, contentTypeJson);
  app::SetupRoutes(router, deps, contentTypeJson);
  satellite::SetupRoutes(router, deps);
  // Without a listener of its own, /metrics answers only callers of the management API: it
  // names the fleet's size and activity.
  if (deps.config.http.metricsListenAddress.empty()) {
    base::SetupMetricsRoute(router, deps.metrics.Registry(),
                            authorizationMiddleware(deps.db, *authenticate));
  }
  return {};
}

}  // namespace skyvane::api
