#include "lib/metrics/http_requests.h"

#include <exception>
#include <string>
#include <utility>

namespace skyvane::metrics {
namespace {

constexpr const char* statusClasses[5] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// The status a client saw: 200 when the handler wrote nothing, 500 when it threw before it sent
// a head (the server answers so).
int answered(int status, bool threw) {
  if (status == 0) return threw ? 500 : 200;
  return status;
}

}  // namespace

HttpRequests::HttpRequests(Registry& registry, std::string_view prefix,
                           std::vector<std::string> groups, Classify classify)
    : classify_(std::move(classify)) {
  const std::string p(prefix);
  auto& total = registry.AddCounter(p + "_http_requests_total",
                                    "HTTP requests answered, by route group and status class.",
                                    {"group", "status"});
  auto& duration = registry.AddHistogram(
      p + "_http_request_duration_seconds",
      "Time from a request's arrival at its handler to the handler's return, by route group; an "
      "event stream counts its whole life.",
      {"group"}, LatencyBuckets());
  auto& inFlight = registry.AddGauge(p + "_http_requests_in_flight",
                                     "HTTP requests being served, by route group.", {"group"});
  for (const std::string& name : groups) {
    Group g{};
    for (int c = 0; c < 5; ++c) g.byClass[c] = &total.With({name, statusClasses[c]});
    g.duration = &duration.With({name});
    g.inFlight = &inFlight.With({name});
    groups_.push_back(g);
  }
}

void HttpRequests::observe(const Group& group, int status,
                           std::chrono::steady_clock::duration took) const {
  // A status outside the five classes counts as a server fault.
  const int c = status / 100 - 1;
  group.byClass[c >= 0 && c < 5 ? c : 4]->Inc();
  group.duration->Observe(std::chrono::duration<double>(took).count());
}

http::Handler HttpRequests::Wrap(http::Handler next) const {
  return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    if (groups_.empty()) return next(r, w);
    const std::size_t i = classify_(r);
    const Group& group = groups_[i < groups_.size() ? i : groups_.size() - 1];
    const auto start = std::chrono::steady_clock::now();
    GaugeHold serving(group.inFlight);
    // Counted on the way out also when the handler throws; the server turns that into a 500.
    struct Done {
      const HttpRequests& self;
      const Group& group;
      http::ResponseWriter& w;
      std::chrono::steady_clock::time_point start;
      int exceptions = std::uncaught_exceptions();
      ~Done() {
        const bool threw = std::uncaught_exceptions() > exceptions;
        self.observe(group, answered(w.Status(), threw), std::chrono::steady_clock::now() - start);
      }
    } done{*this, group, w, start};
    next(r, w);
  };
}

}  // namespace skyvane::metrics
