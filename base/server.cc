#include "base/server.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/api/router.h"
#include "base/console_files.h"
#include "base/health/routes.h"
#include "base/web/router.h"
#include "lib/http/file_server.h"
#include "lib/http/precompressed.h"
#include "lib/http/router.h"

namespace skyvane::base {
namespace {

std::vector<http::EmbeddedFile> builtInFiles() {
  std::vector<http::EmbeddedFile> files;
  for (const auto& f : console_files::Files()) {
    files.push_back({std::string(f.path), f.data, {}});
  }
  return files;
}

// Each built-in file with the forms the build compressed it into, brotli first: it is smaller.
std::vector<http::PrecompressedFile> withCodedForms(const std::vector<http::EmbeddedFile>& files) {
  std::unordered_map<std::string_view, std::string_view> compressed;
  for (const auto& f : console_files::compressed::Files()) compressed.emplace(f.path, f.data);
  std::vector<http::PrecompressedFile> out;
  for (const auto& file : files) {
    http::PrecompressedFile entry{file.path, file.data, {}};
    for (auto [coding, suffix] : {std::pair{"br", ".br"}, {"gzip", ".gz"}}) {
      if (auto it = compressed.find(file.path + suffix); it != compressed.end()) {
        entry.coded.push_back({coding, it->second});
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The copies of outside libraries and fonts that scripts/console-libs.sh puts below lib/.
constexpr std::array<std::string_view, 6> libraryPaths{
    "/static/lib/alpine.js",         "/static/lib/pinecone-router.js", "/static/lib/echarts.js",
    "/static/lib/qrcode-styling.js", "/static/lib/openid-client/",     "/static/lib/daxo/fonts/"};

// How long a browser may use its copy without asking. No path under /static/ carries a version
// or a content hash, so nothing may be marked immutable: the libraries and fonts (pinned by the
// lock file, changed only by an upgrade) are kept a day, then revalidated by their ETag; the
// console's own files, which must match the index page of the same release, are revalidated on
// every use (a 304 while unchanged), and so is every file read from disk while developing.
std::string_view cacheControl(std::string_view path, bool fromDisk) {
  if (fromDisk) return "no-cache";
  for (std::string_view library : libraryPaths) {
    if (library.ends_with('/') ? path.starts_with(library) : path == library) {
      return "public, max-age=86400, must-revalidate";
    }
  }
  return "no-cache";
}

}  // namespace

http::Handler StaticHandler(bool fromDisk) {
  http::Handler files;
  if (fromDisk) {
    files = http::FileServer(http::DirectorySource("./base"));
  } else {
    auto table = builtInFiles();
    auto coded = withCodedForms(table);
    files = http::PrecompressedFiles(std::move(coded),
                                     http::FileServer(http::EmbeddedSource(std::move(table))));
  }
  return [files = std::move(files), fromDisk](http::Request& r, http::ResponseWriter& w) {
    w.Header().Set("Service-Worker-Allowed", "/");
    w.Header().Set("Cache-Control", cacheControl(r.path, fromDisk));
    files(r, w);
  };
}

Status SetupRouter(http::Router& router, const Deps& deps, health::Readiness& readiness) {
  // The body is read before any guard runs, so what an unauthenticated client can make the
  // server hold is the limit of the route it names: the API's documents (a compose file, ten
  // thousand firewall rules) fit in 2 MiB; the satellite routes lower it further.
  router.MaxBodyBytes(std::min(ApiBodyBytes, deps.config.http.maxBodyBytes));
  health::SetupRoutes(router, readiness);
  router.PathPrefix("/static/").Handler(StaticHandler(deps.config.IsDev())).MaxBodyBytes(16 * 1024);
  if (auto api = api::SetupApiRouter(router, deps); !api) return api;
  web::SetupWebRouter(router, deps.config);
  return {};
}

}  // namespace skyvane::base
