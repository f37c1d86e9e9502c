#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "lib/error/error.h"

namespace skyvane::http {
class Request;
class ResponseWriter;
}  // namespace skyvane::http

namespace skyvane::web {

// The values the console page receives, from the configuration read at start.
struct IndexPageData {
  std::string OidcFrontendClientId;
  std::string OidcDomain;
  std::string ServerUrl;
  // The sign-in authority: OIDC_ISSUER when set, else "https://" + OIDC_DOMAIN.
  std::string OidcAuthority;
  // A fresh random value per page, allowing the page's own inline script and no other.
  std::string ScriptNonce;
};

IndexPageData IndexPageDataFrom(const config::Config& config);

// Fills the page template. Values are escaped for where they land: HTML text and attributes,
// or the inside of a JavaScript string literal in the inline script.
Result<std::string> RenderIndexPage(std::string_view templateText, const IndexPageData& data);

// Escapes text for the inside of a double- or single-quoted JavaScript string in an HTML
// script element: quotes, backslashes, control characters, "<", ">", "&", U+2028 and U+2029.
std::string EscapeJsString(std::string_view text);

// The page's Content-Security-Policy: scripts and everything else from this origin, the inline
// script with `ScriptNonce`, and the sign-in provider's origin for its requests and pictures.
std::string ContentSecurityPolicy(const IndexPageData& data);

// The console page filled once with the configuration, cut where the per-request nonce goes.
// The template and the settings do not change while the process runs, so rendering them for
// every request would only repeat the same work (about 1 ms per page).
class IndexPage {
 public:
  static Result<IndexPage> Render(std::string_view templateText, const IndexPageData& data);

  // The page with `nonce` in every place the template puts the script nonce.
  std::string WithNonce(std::string_view nonce) const;

 private:
  std::vector<std::string> pieces_;  // the page, split at the nonce's places
};

// The page from the template built into the program.
Result<IndexPage> BuiltInIndexPage(const IndexPageData& data);

// The console page handler: a fresh nonce per request, in the page and in its policy.
void indexPage(const IndexPageData& data, const Result<IndexPage>& page, http::Request& request,
               http::ResponseWriter& writer);

}  // namespace skyvane::web
