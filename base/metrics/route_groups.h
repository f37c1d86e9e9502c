#pragma once

// The route groups HTTP requests are counted under: a fixed list, chosen by path prefix, so no
// path a client makes up adds a series.
//
//   management  /api/management, /api/analytics, /api/settings, /api/relay/client (the console)
//   streaming   /api/streaming (live journals, container logs, the pairing dialog)
//   app         /api/navari (the phone app)
//   satellite   /api/server (enrolment and what satellites fetch)
//   relay       the rest of /api/relay (the relay service's callbacks)
//   static      /static/
//   health      /healthz, /readyz
//   metrics     /metrics
//   console     everything else: the console's page, and paths nobody serves

#include <cstddef>
#include <string>
#include <vector>

#include "lib/http/request.h"

namespace skyvane::base {

std::vector<std::string> RouteGroups();

// The index of the request's group in RouteGroups().
std::size_t RouteGroupOf(const http::Request& request);

}  // namespace skyvane::base
