#pragma once

// The management API: the routes the web console (and, for reads, the mobile app) uses to
// operate the fleet.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::api::ui {

// Registers every management route group on router, each behind its own guard built from
// `authenticate` (the provider's introspection guard), with `contentTypeJson` where the group
// answers JSON.
void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware authenticate,
                 http::Middleware contentTypeJson);

}  // namespace skyvane::api::ui
