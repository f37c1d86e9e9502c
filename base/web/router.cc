#include "base/web/router.h"

#include <memory>

#include "base/web/index.h"
#include "lib/http/router.h"

namespace skyvane::web {

void SetupWebRouter(http::Router& router, const config::Config& config) {
  // A plain prefix test: "/apidocs" and "/statics" are not console paths either.
  router
      .MatcherFunc([](const http::Request& r) {
        return !r.path.starts_with("/api") && !r.path.starts_with("/static");
      })
      .Handler([data = IndexPageDataFrom(config), page = std::make_shared<const Result<IndexPage>>(
                                                      BuiltInIndexPage(IndexPageDataFrom(config)))](
                   http::Request& r, http::ResponseWriter& w) { indexPage(data, *page, r, w); })
      // The page ignores a body; any method is served, so it is refused beyond a few KiB.
      .MaxBodyBytes(16 * 1024);
}

}  // namespace skyvane::web
