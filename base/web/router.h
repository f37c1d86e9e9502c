#pragma once

namespace skyvane::http {
class Router;
}

namespace skyvane::web {

// Mounts the console page on every path outside "/api" and "/static", for any method.
void SetupWebRouter(http::Router& router);

}  // namespace skyvane::web
