#include "base/api/app/router.h"

#include "base/api/app/authentication.h"
#include "base/api/app/handlers.h"
#include "base/api/app/login.h"
#include "base/api/common/activity.h"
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
  // The pairing's entry is written with the activation; the phone is its actor.
  navari.Path("/login").Methods("POST").Handler(contentTypeJson(
      common::Track(deps.activity, "device.pair")(bind(deps, activateNavariToken))));

  http::Router& s = navari.PathPrefix("/server/{machineId}").Subrouter();
  s.Use(navariAuthentication(deps.db), common::WithServer(deps.db), std::move(contentTypeJson));
  s.Path("/statistics").Methods("GET").Handler(bind(deps, getLatestDataPoints));
  s.Path("/cpu").Methods("GET").Handler(bind(deps, getServerCpu));
  s.Path("/storage").Methods("GET").Handler(bind(deps, getServerStorage));
  s.Path("/network").Methods("GET").Handler(bind(deps, getServerNetwork));
  // The bodies of install and remove are the package names.
  auto names = [](const http::Request& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    return body.is_array() ? nlohmann::json{{"packages", body}} : nlohmann::json::object();
  };
  auto trail = [&](const char* action, common::Describe describe = {}) {
    return common::Track(deps.activity, action, std::move(describe));
  };
  s.Path("/packages/update")
      .Methods("PUT")
      .Handler(trail("package.update")(bind(deps, updateServerPackages)));
  s.Path("/packages/install")
      .Methods("PUT")
      .Handler(trail("package.install", names)(bind(deps, installServerPackages)));
  s.Path("/packages/remove")
      .Methods("PUT")
      .Handler(trail("package.remove", names)(bind(deps, removeServerPackages)));
}

}  // namespace skyvane::api::app
