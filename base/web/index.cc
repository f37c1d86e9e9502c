#include "base/web/index.h"

#include <algorithm>

#include "base/web/templates.h"
#include "lib/http/response_writer.h"
#include "lib/uuid/uuid.h"

namespace skyvane::web {
namespace {

std::string_view indexTemplate() {
  const auto& files = templates::Files();
  auto it = std::find_if(files.begin(), files.end(),
                         [](const embed::File& f) { return f.path == "tmpl/index"; });
  return it == files.end() ? std::string_view() : it->data;
}

}  // namespace

void indexPage(const IndexPageData& data, http::Request&, http::ResponseWriter& w) {
  IndexPageData pageData = data;
  pageData.ScriptNonce = uuid::NewRandom();
  // Parsed anew for every request, like the template engine of the console expects.
  auto page = RenderIndexPage(indexTemplate(), pageData);
  if (!page) {
    http::Error(w, page.error().Text(), 500);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Security-Policy", ContentSecurityPolicy(pageData));
  w.Header().Set("Cache-Control", "no-store");
  w.Write(*page);  // a failed write means the client left; nothing to do
}

}  // namespace skyvane::web
