#pragma once

#include "base/deps.h"
#include "base/health/readiness.h"
#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::base {

// The handler of the console's files under /static/: from "./base" on disk when `fromDisk`
// (ENV=dev), else from the copy built into the program, with the gzip and brotli forms the build
// made of its text files, chosen by Accept-Encoding. Both hold the same tree, so a path answers
// alike in both modes. Every answer carries Service-Worker-Allowed: / and a Cache-Control.
http::Handler StaticHandler(bool fromDisk);

// The body limit of the API routes, unless a route sets its own.
inline constexpr std::size_t ApiBodyBytes = 2 * 1024 * 1024;

// Builds the whole router: the health endpoints, static files, the API groups, then the console
// page. `readiness` outlives the router.
Status SetupRouter(http::Router& router, const Deps& deps, health::Readiness& readiness);

}  // namespace skyvane::base
