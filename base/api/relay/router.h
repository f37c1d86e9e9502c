#pragma once

// The relay notification API: the relay service reports that configurations changed.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::api::relay {

// PUT /api/relay/config/change behind the introspection guard alone (no device tokens) and the
// JSON content type.
void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware authenticate,
                 http::Middleware contentTypeJson);

}  // namespace skyvane::api::relay
