#include "base/health/routes.h"

#include <string_view>

#include "lib/http/router.h"
#include "lib/http/status.h"

namespace skyvane::health {
namespace {

// Probes carry no body; a few bytes is all an unauthenticated caller can make the server read.
constexpr std::size_t probeBodyBytes = 1024;

void answer(http::ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // A cached verdict would keep a load balancer sending traffic to a process that went away.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

}  // namespace

void SetupRoutes(http::Router& router, Readiness& readiness) {
  router.Path("/healthz")
      .Methods("GET")
      .Handler([](http::Request&, http::ResponseWriter& w) { answer(w, http::StatusOK, "ok"); })
      .MaxBodyBytes(probeBodyBytes);
  router.Path("/readyz")
      .Methods("GET")
      .Handler([&readiness](http::Request& r, http::ResponseWriter& w) {
        if (auto ready = readiness.Check(r.stop); !ready) {
          answer(w, http::StatusServiceUnavailable, "not ready: " + ready.error().Message());
          return;
        }
        answer(w, http::StatusOK, "ready");
      })
      .MaxBodyBytes(probeBodyBytes);
}

}  // namespace skyvane::health
