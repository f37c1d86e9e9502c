#pragma once

#include "base/config/config.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::web {

// Mounts the console page on every path outside "/api" and "/static", for any method.
void SetupWebRouter(http::Router& router, const config::Config& config);

}  // namespace skyvane::web
