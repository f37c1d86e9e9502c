#include "base/api/router.h"

#include "base/api/auth.h"
#include "base/api/satellite/router.h"
#include "base/api/ui/router.h"
#include "lib/http/router.h"

namespace skyvane::api {

http::Handler contentTypeJson(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    w.Header().Set("Content-Type", "application/json");
    next(r, w);
  };
}

Status SetupApiRouter(http::Router& router) {
  // The route groups are mounted in a fixed order; the router tries them in that order.
  auto authenticate = getZitadelMiddleware();
  if (!authenticate) return Fail("failed to set up the OpenID Connect guard", authenticate.error());
  ui::SetupRoutes(router, *authenticate, contentTypeJson);
  satellite::SetupRoutes(router);
  return {};
}

}  // namespace skyvane::api
