#pragma once

// The server's route table as the fuzz target serves it: the same templates, prefixes,
// sub-routers, methods, middleware and body limits as base/server.cc and the API routers set
// up, with handlers that only check what the router handed them. Keep it in step with those
// files when routes change.

#include "lib/http/router.h"

namespace skyvane::fuzz {

void SetupRouteTable(http::Router& router);

}  // namespace skyvane::fuzz
