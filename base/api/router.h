#pragma once

#include "base/deps.h"
#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::api {

// Sets the answer's content type to JSON, then calls next.
http::Handler contentTypeJson(http::Handler next);

// Builds the API guard and mounts the API route groups, in this order: management API, relay
// change report, mobile app, satellites. Fails when the guard cannot be built.
Status SetupApiRouter(http::Router& router, const base::Deps& deps);

}  // namespace skyvane::api
