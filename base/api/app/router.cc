#include "base/api/app/router.h"

#include "base/api/app/login.h"
#include "lib/http/router.h"

namespace skyvane::api::app {

void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware contentTypeJson) {
  http::Router& navari = router.PathPrefix("/api/navari").Subrouter();
  navari.Use(std::move(contentTypeJson));
  navari.Path("/login").Methods("POST").Handler(
      [&deps](http::Request& r, http::ResponseWriter& w) { activateNavariToken(deps, r, w); });
  // The per-server routes of the app run behind navariAuthentication (authentication.h).
}

}  // namespace skyvane::api::app
