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

Result<IndexPage> IndexPage::Render(std::string_view templateText, const IndexPageData& data) {
  // A random marker cannot occur in the template or the settings by chance.
  IndexPageData marked = data;
  marked.ScriptNonce = uuid::NewRandom();
  auto page = RenderIndexPage(templateText, marked);
  if (!page) return std::unexpected(page.error());
  IndexPage result;
  std::string_view rest = *page;
  for (auto at = rest.find(marked.ScriptNonce); at != std::string_view::npos;
       at = rest.find(marked.ScriptNonce)) {
    result.pieces_.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + marked.ScriptNonce.size());
  }
  result.pieces_.emplace_back(rest);
  return result;
}

std::string IndexPage::WithNonce(std::string_view nonce) const {
  std::string page;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (i > 0) page += nonce;
    page += pieces_[i];
  }
  return page;
}

Result<IndexPage> BuiltInIndexPage(const IndexPageData& data) {
  return IndexPage::Render(indexTemplate(), data);
}

void indexPage(const IndexPageData& data, const Result<IndexPage>& page, http::Request&,
               http::ResponseWriter& w) {
  if (!page) {
    http::Error(w, page.error().Text(), 500);
    return;
  }
  IndexPageData pageData = data;
  pageData.ScriptNonce = uuid::NewRandom();
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Security-Policy", ContentSecurityPolicy(pageData));
  w.Header().Set("Cache-Control", "no-store");
  w.Write(page->WithNonce(pageData.ScriptNonce));  // a failed write means the client left
}

}  // namespace skyvane::web
