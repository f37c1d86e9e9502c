#pragma once

// Counts and times HTTP requests by route group and status class, without raw paths in any
// label: a group comes from a fixed list, so a client that walks through made-up paths adds no
// series.
//
//   metrics::HttpRequests requests(registry, {"api", "static", "other"}, classify);
//   server = http::Server(options, requests.Wrap(router.AsHandler()));
//
// Each request costs three atomic adds and a clock read on each side; everything else is made
// at start.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/response_writer.h"
#include "lib/metrics/registry.h"

namespace skyvane::metrics {

class HttpRequests {
 public:
  // Picks a request's group: an index into the groups given; one past the end counts as the
  // last group.
  using Classify = std::function<std::size_t(const http::Request&)>;

  // Registers the families "<prefix>_http_requests_total", "..._request_duration_seconds" and
  // "..._requests_in_flight" in `registry`, which outlives this object.
  HttpRequests(Registry& registry, std::string_view prefix, std::vector<std::string> groups,
               Classify classify);

  // `next` wrapped so that every request it serves is counted when it ends, with the status it
  // answered (200 when it wrote nothing, 500 when it threw) and its time from the request's
  // arrival at the handler to the handler's return; an event stream counts its whole life.
  http::Handler Wrap(http::Handler next) const;

 private:
  struct Group {
    Counter* byClass[5];  // 1xx to 5xx
    Histogram* duration;
    Gauge* inFlight;
  };

  void observe(const Group& group, int status, std::chrono::steady_clock::duration took) const;

  std::vector<Group> groups_;
  Classify classify_;
};

}  // namespace skyvane::metrics
