#include "base/server.h"

#include <memory>
#include <string>
#include <vector>

#include "base/api/router.h"
#include "base/logging/logging.h"
#include "base/static/static_files.h"
#include "base/web/router.h"
#include "lib/env/env.h"
#include "lib/http/file_server.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace skyvane::base {
namespace {

std::shared_ptr<const http::FileSource> builtInConsole() {
  std::vector<http::EmbeddedFile> files;
  for (const auto& f : static_files::Files()) {
    files.push_back({std::string(f.path), f.data, {}});
  }
  return http::EmbeddedSource(std::move(files));
}

http::ServerOptions serverOptions() {
  http::ServerOptions options;
  options.address = env::GetOr("LISTEN_ADDRESS", ":8090");
  options.max_body_bytes = static_cast<std::size_t>(
      env::IntegerOr("HTTP_MAX_BODY_BYTES", static_cast<long long>(options.max_body_bytes)));
  options.idle_timeout = env::DurationOr("HTTP_IDLE_TIMEOUT", options.idle_timeout);
  options.error_log = [](std::string_view message) {
    logging::Warn("HTTP server failure", {{"error", message}});
  };
  return options;
}

}  // namespace

http::Handler StaticHandler() {
  auto source = env::Get("ENV") == "dev" ? http::DirectorySource("./base") : builtInConsole();
  auto files = http::FileServer(std::move(source));
  return [files = std::move(files)](http::Request& r, http::ResponseWriter& w) {
    w.Header().Set("Service-Worker-Allowed", "/");
    files(r, w);
  };
}

Status SetupRouter(http::Router& router) {
  router.PathPrefix("/static/").Handler(StaticHandler());
  if (auto api = api::SetupApiRouter(router); !api) return api;
  web::SetupWebRouter(router);
  return {};
}

Status StartServer() {
  http::Router router;
  if (auto setup = SetupRouter(router); !setup) return setup;
  auto options = serverOptions();
  logging::Info("Serving at " + options.address);
  return http::ListenAndServe(std::move(options), router.AsHandler());
}

}  // namespace skyvane::base
