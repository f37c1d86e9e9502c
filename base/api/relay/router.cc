#include "base/api/relay/router.h"

#include "base/api/relay/config.h"
#include "lib/http/router.h"

namespace skyvane::api::relay {

void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware authenticate,
                 http::Middleware contentTypeJson) {
  http::Router& relay = router.PathPrefix("/api/relay").Subrouter();
  relay.Use(std::move(authenticate), std::move(contentTypeJson));
  relay.Path("/config/change")
      .Methods("PUT")
      .Handler(
          [&deps](http::Request& r, http::ResponseWriter& w) { updateRelayConfig(deps, r, w); });
}

}  // namespace skyvane::api::relay
