#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <kainjow/mustache.hpp>

#include "base/web/index.h"

namespace skyvane::web {

IndexPageData IndexPageDataFrom(const config::Config& config) {
  return IndexPageData{.OidcFrontendClientId = config.oidc.frontendClientId,
                       .OidcDomain = config.oidc.domain,
                       .ServerUrl = config.serverUrl,
                       .OidcAuthority = config.oidc.issuer};
}

std::string EscapeJsString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line inside a script: E2 80 A8 / E2 80 A9.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\u0022";
        break;
      case '\'':
        out += "\\u0027";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

Result<std::string> RenderIndexPage(std::string_view templateText, const IndexPageData& data) {
  kainjow::mustache::mustache tmpl{std::string(templateText)};
  if (!tmpl.is_valid()) return Fail("template: content: " + tmpl.error_message());
  kainjow::mustache::data values;
  // Plain names are HTML-escaped by the template engine; the *Js names are for script strings
  // and are placed with triple braces after escaping them here.
  values.set("OidcFrontendClientId", data.OidcFrontendClientId);
  values.set("OidcDomain", data.OidcDomain);
  values.set("ServerUrl", data.ServerUrl);
  values.set("OidcFrontendClientIdJs", EscapeJsString(data.OidcFrontendClientId));
  values.set("OidcAuthorityJs", EscapeJsString(data.OidcAuthority));
  values.set("ScriptNonce", data.ScriptNonce);
  std::string page = tmpl.render(values);
  if (!tmpl.is_valid()) return Fail("template: content: " + tmpl.error_message());
  return page;
}

namespace {

// "scheme://host[:port]" of an absolute http(s) address, or nothing when the address holds
// anything that could end or extend a policy directive.
std::string originOf(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto prefix = address.substr(0, scheme);
  if (prefix != "http" && prefix != "https") return {};
  const auto end = address.find_first_of("/?#", scheme + 3);
  const auto origin = address.substr(0, end);
  const bool plain = std::all_of(origin.begin(), origin.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '/' || c == '.' ||
           c == '-' || c == '[' || c == ']';
  });
  return plain && origin.size() > scheme + 3 ? std::string(origin) : std::string();
}

}  // namespace

std::string ContentSecurityPolicy(const IndexPageData& data) {
  const std::string provider = originOf(data.OidcAuthority);
  const std::string extra = provider.empty() ? "" : " " + provider;
  // 'unsafe-eval': the reactive templates compile their attribute expressions at run time.
  // 'unsafe-inline' for styles only: the shadow trees of the loader and charts carry <style>.
  return fmt::format(
      "default-src 'self'; script-src 'self' 'nonce-{}' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:{}; font-src 'self'; "
      "connect-src 'self'{}; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
      "form-action 'self'{}",
      data.ScriptNonce, extra, extra, extra);
}

}  // namespace skyvane::web
