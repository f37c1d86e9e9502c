#pragma once

#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {
class Router;
}

namespace skyvane::base {

// The handler of the console's files under /static/: from "./base" on disk when ENV is "dev",
// else from the copy built into the program. Every answer carries Service-Worker-Allowed: /.
http::Handler StaticHandler();

// Builds the whole router: static files, the API groups, then the console page.
Status SetupRouter(http::Router& router);

// Builds the router and serves HTTP on LISTEN_ADDRESS until the listener fails.
Status StartServer();

}  // namespace skyvane::base
