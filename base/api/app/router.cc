#include "base/api/app/router.h"

#include "base/api/app/authentication.h"
#include "base/api/app/handlers.h"
#include "base/api/app/login.h"
#include "base/api/common/context.h"

namespace skyvane::api::app {
namespace {

using HandlerFn = void (*)(const base::Deps&, http::Request&, http::ResponseWriter&);

http::Handler bind(const base::Deps& deps, HandlerFn handler) {
  return [&deps, handler](http::Request& r, http::ResponseWriter& w) { handler(deps, r, w); };
}

}  // namespace

void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware contentTypeJson) {
  http::Router& navari = router.PathPrefix("/api/navari").Subrouter();
  navari.Path("/login").Methods("POST").Handler(
      contentTypeJson(bind(deps, activateNavariToken)));

  http::Router& s = navari.PathPrefix("/server/{machineId}").Subrouter();
  s.Use(navariAuthentication(deps.db), common::WithServer(deps.db), std::move(contentTypeJson));
  s.Path("/statistics").Methods("GET").Handler(bind(deps, getLatestDataPoints));
  s.Path("/cpu").Methods("GET").Handler(bind(deps, getServerCpu));
  s.Path("/storage").Methods("GET").Handler(bind(deps, getServerStorage));
  s.Path("/network").Methods("GET").Handler(bind(deps, getServerNetwork));
  s.Path("/packages/update").Methods("PUT").Handler(bind(deps, updateServerPackages));
  s.Path("/packages/install").Methods("PUT").Handler(bind(deps, installServerPackages));
  s.Path("/packages/remove").Methods("PUT").Handler(bind(deps, removeServerPackages));
}

}  // namespace skyvane::api::app
