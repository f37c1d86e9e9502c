#include "base/server.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/api/router.h"
#include "base/console_files.h"
#include "base/web/router.h"
#include "lib/http/file_server.h"
#include "lib/http/router.h"

namespace skyvane::base {
namespace {

std::shared_ptr<const http::FileSource> builtInConsole() {
  std::vector<http::EmbeddedFile> files;
  for (const auto& f : console_files::Files()) {
    files.push_back({std::string(f.path), f.data, {}});
  }
  return http::EmbeddedSource(std::move(files));
}

}  // namespace

http::Handler StaticHandler(bool fromDisk) {
  auto source = fromDisk ? http::DirectorySource("./base") : builtInConsole();
  auto files = http::FileServer(std::move(source));
  return [files = std::move(files)](http::Request& r, http::ResponseWriter& w) {
    w.Header().Set("Service-Worker-Allowed", "/");
    files(r, w);
  };
}

Status SetupRouter(http::Router& router, const Deps& deps) {
  // The body is read before any guard runs, so what an unauthenticated client can make the
  // server hold is the limit of the route it names: the API's documents (a compose file, ten
  // thousand firewall rules) fit in 2 MiB; the satellite routes lower it further.
  router.MaxBodyBytes(std::min(ApiBodyBytes, deps.config.http.maxBodyBytes));
  router.PathPrefix("/static/").Handler(StaticHandler(deps.config.IsDev())).MaxBodyBytes(16 * 1024);
  if (auto api = api::SetupApiRouter(router, deps); !api) return api;
  web::SetupWebRouter(router, deps.config);
  return {};
}

}  // namespace skyvane::base
