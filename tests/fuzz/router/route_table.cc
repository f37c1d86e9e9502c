/*
 * Builds the fuzz target's route table on a router the caller supplies: top-level routes with
 * their own body limits, the UI and other API sub-routers, and finally a matcher for every path
 * outside /api and /static. Every route ends in answer, which traps on a malformed route variable
 * and otherwise echoes the variable values in a 200 plain-text reply. mark stands in for
 * middleware by setting a context flag and then calling the next handler, so which sub-router
 * carries which marks, and in what order, follows the real server's layout. SetupRouteTable does
 * all registration in one call.
 */
#include "tests/fuzz/router/route_table.h"

#include <string_view>

#include "lib/http/response_writer.h"
#include "lib/http/status.h"

namespace skyvane::fuzz {
namespace {

// A route variable is one non-empty segment: never empty, never holding a '/'.
void checkVars(const http::Request& r) {
  // One bad pair traps the whole run, which the fuzzer records as a crash with the offending
  // input.
  for (const auto& [name, value] : r.vars) {
    if (name.empty() || value.empty() || value.find('/') != std::string_view::npos) {
      __builtin_trap();
    }
  }
}

// Every route in the table ends here; the variables are checked before anything is written, then
// the values are written back one after another with no separator.
void answer(http::Request& r, http::ResponseWriter& w) {
  checkVars(r);
  w.Header().Set("Content-Type", "text/plain");
  w.WriteHeader(http::StatusOK);
  for (const auto& [name, value] : r.vars) w.Write(value);
}

// Stands for the guards and the content-type middleware: each marks the request it passed.
http::Middleware mark(std::string key) {
  // The returned middleware takes the next handler and wraps it; key is moved into the outer
  // lambda and copied into each handler it builds, so every wrapped handler owns its own key
  // string.
  return [key = std::move(key)](http::Handler next) -> http::Handler {
    return [key, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      // The flag is set before next runs, so every later middleware and the handler see it.
      r.context.Set(key, true);
      next(r, w);
    };
  };
}

void perServerRoutes(http::Router& s) {
  // The empty path matches the sub-router's prefix itself, for example
  // /api/management/server/{machineId} with nothing after it.
  for (std::string_view path : {"",
                                "/execute",
                                "/auto-update",
                                "/relay",
                                "/firewall",
                                "/firewall/sync",
                                "/firewall/rules",
                                "/package/installed",
                                "/package/available",
                                "/package/transaction",
                                "/container",
                                "/container/{group}",
                                "/container/{group}/pull",
                                "/container/{group}/start",
                                "/container/{group}/stop",
                                "/container/{group}/restart",
                                "/container/{group}/{container}/logs",
                                "/container-recurring",
                                "/container-recurring/{containerId}",
                                "/container-recurring/{containerId}/runs",
                                "/container-recurring/{containerId}/runs/{runId}/logs",
                                "/log",
                                "/systemctl",
                                "/systemctl/{unitName}/restart",
                                "/systemctl/{unitName}/start",
                                "/systemctl/{unitName}/stop",
                                "/systemctl/{unitName}/enable",
                                "/systemctl/{unitName}/disable",
                                "/systemctl/{unitName}/logs"}) {
    // Each path is registered twice, GET/PUT and POST/DELETE, so these four methods reach answer;
    // any other method finds no route on this sub-router.
    s.Path(path).Methods("GET", "PUT").Handler(answer);
    s.Path(path).Methods("POST", "DELETE").Handler(answer);
  }
}

void managementRoutes(http::Router& m) {
  // /server/docker/compose and /server/all/package/update below share their leading segments with
  // the {machineId} prefix, so inputs probe how the router picks between a literal route and a
  // variable one.
  m.Path("/server").Methods("GET").Handler(answer);
  perServerRoutes(m.PathPrefix("/server/{machineId}").Subrouter());
  m.Path("/server/docker/compose").Methods("POST").Handler(answer);
  m.Path("/server/all/package/update").Methods("PUT").Handler(answer);
  m.Path("/navari/device").Methods("GET").Handler(answer);
  m.Path("/navari/device/{id}").Methods("DELETE").Handler(answer);
  m.Path("/jobrunner").Methods("GET").Handler(answer);
  // Path("") on this sub-router matches /api/management/global-firewall exactly; GET and PUT are
  // two separate routes sharing that prefix.
  http::Router& global = m.PathPrefix("/global-firewall").Subrouter();
  global.Path("").Methods("GET").Handler(answer);
  global.Path("").Methods("PUT").Handler(answer);
}

void uiRoutes(http::Router& router) {
  http::Router& management = router.PathPrefix("/api/management").Subrouter();
  // Both marks apply to every route managementRoutes registers, guard before json.
  management.Use(mark("guard"), mark("json"));
  managementRoutes(management);

  http::Router& streaming = router.PathPrefix("/api/streaming").Subrouter();
  streaming.Use(mark("guard"));
  // Nested inside streaming, so these routes get guard from the parent and then server from this
  // sub-router.
  http::Router& streamingServer = streaming.PathPrefix("/server/{machineId}").Subrouter();
  streamingServer.Use(mark("server"));
  streamingServer.Path("/systemctl/{unitName}/logs").Methods("GET").Handler(answer);
  streamingServer.Path("/docker/{group}/{container}/logs").Methods("GET").Handler(answer);

  http::Router& analytics = router.PathPrefix("/api/analytics/{machineId}").Subrouter();
  // Here the variable sits in the prefix itself and server is marked before guard, the reverse of
  // the streaming nesting.
  analytics.Use(mark("server"), mark("guard"), mark("json"));
  for (std::string_view path : {"/cpu", "/memory", "/disk", "/block-device", "/cpu/alerts",
                                "/memory/alerts", "/disk/alerts", "/block-device/alerts"}) {
    analytics.Path(path).Methods("GET").Handler(answer);
  }
  // Registered on the top router, so no middleware runs for it.
  router.Path("/api/settings/{key}").Methods("GET").Handler(answer);
  // This prefix lies inside /api/relay, which otherApiRoutes registers as a second sub-router
  // afterwards; inputs reach both overlapping prefixes.
  http::Router& relay = router.PathPrefix("/api/relay/client").Subrouter();
  relay.Use(mark("guard"), mark("json"));
  relay.Path("").Methods("GET").Handler(answer);
  relay.Path("/available").Methods("GET").Handler(answer);
  // Added to streaming, not streamingServer, so it gets guard but not server.
  streaming.Path("/navari/login").Methods("GET").Handler(answer);
}

void otherApiRoutes(http::Router& router) {
  http::Router& relay = router.PathPrefix("/api/relay").Subrouter();
  relay.Use(mark("guard"), mark("json"));
  relay.Path("/config/change").Methods("PUT").Handler(answer);

  http::Router& navari = router.PathPrefix("/api/navari").Subrouter();
  navari.Path("/login").Methods("POST").Handler(answer);
  http::Router& app = navari.PathPrefix("/server/{machineId}").Subrouter();
  // Only the per-server app routes carry the device mark; /api/navari/login above has no
  // middleware.
  app.Use(mark("device"));
  for (std::string_view path : {"/statistics", "/cpu", "/storage", "/network"}) {
    app.Path(path).Methods("GET").Handler(answer);
  }
  for (std::string_view path : {"/packages/update", "/packages/install", "/packages/remove"}) {
    app.Path(path).Methods("PUT").Handler(answer);
  }

  http::Router& perServer = router.PathPrefix("/api/server/{machineId}").Subrouter();
  // 64 KiB overrides the top router's 2 MiB default for everything under this prefix.
  perServer.MaxBodyBytes(64 * 1024);
  perServer.Use(mark("satellite"));
  // Handle(path, handler).Methods(...) is the other builder order; both forms appear in the table.
  perServer.Handle("/firewall", answer).Methods("GET");
  perServer.Handle("/wireguard", answer).Methods("GET");
  // /api/server/enroll also matches /api/server/{machineId} with machineId "enroll", so the two
  // sub-routers overlap.
  http::Router& enroll = router.PathPrefix("/api/server/enroll").Subrouter();
  enroll.MaxBodyBytes(64 * 1024);
  enroll.Handle("", answer).Methods("POST");
}

}  // namespace

void SetupRouteTable(http::Router& router) {
  // 2 * 1024 * 1024 = 2,097,152 bytes is the default; the routes below override it with 1024 for
  // health and metrics and 16 KiB for static files and the fallback matcher.
  router.MaxBodyBytes(2 * 1024 * 1024);
  router.Path("/healthz").Methods("GET", "HEAD").Handler(answer).MaxBodyBytes(1024);
  router.Path("/readyz").Methods("GET", "HEAD").Handler(answer).MaxBodyBytes(1024);
  // Because of the trailing slash, a bare /static matches neither this prefix nor the fallback
  // below, whose test rejects every path starting with /static.
  router.PathPrefix("/static/").Handler(answer).MaxBodyBytes(16 * 1024);
  uiRoutes(router);
  otherApiRoutes(router);
  router.Path("/metrics").Methods("GET").Handler(answer).MaxBodyBytes(1024);
  router
      .MatcherFunc([](const http::Request& r) {
        // /index.html passes; /api/unknown fails, and so does /apiary, since starts_with compares
        // characters, not path segments.
        return !r.path.starts_with("/api") && !r.path.starts_with("/static");
      })
      .Handler(answer)
      .MaxBodyBytes(16 * 1024);
}

}  // namespace skyvane::fuzz
