#include "base/metrics/routes.h"

#include "lib/http/router.h"
#include "lib/http/status.h"

namespace skyvane::base {
namespace {

// A scrape carries no body.
constexpr std::size_t scrapeBodyBytes = 1024;

}  // namespace

http::Handler MetricsHandler(const metrics::Registry& registry) {
  return [&registry](http::Request&, http::ResponseWriter& w) {
    const std::string text = registry.Render();
    w.Header().Set("Content-Type", metrics::TextContentType);
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(http::StatusOK);
    w.Write(text);
  };
}

void SetupMetricsRoute(http::Router& router, const metrics::Registry& registry,
                       const http::Middleware& guard) {
  http::Handler handler = MetricsHandler(registry);
  if (guard) handler = guard(std::move(handler));
  router.Path("/metrics").Methods("GET").Handler(std::move(handler)).MaxBodyBytes(scrapeBodyBytes);
}

}  // namespace skyvane::base
