#include "base/api/auth_provider.h"

#include <fmt/format.h>

#include "lib/http/client.h"
#include "lib/text/base64.h"

namespace skyvane::api {
namespace {

Result<nlohmann::json> jsonObject(const http::ClientResponse& response, std::string_view what) {
  if (response.status < 200 || response.status > 299) {
    // The provider itself failing is not a verdict on the caller's token.
    const ErrorKind kind = response.status >= 500 && response.status <= 599 ? ErrorKind::Unavailable
                                                                            : ErrorKind::Unknown;
    return Fail(kind, fmt::format("{} failed with status {}", what, response.status));
  }
  auto doc = nlohmann::json::parse(response.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(fmt::format("{} answered with a document that is not a JSON object", what));
  }
  return doc;
}

std::string textField(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string clientBasicAuthorization(std::string_view clientId, std::string_view clientSecret) {
  return "Basic " + text::Base64(queryEscape(clientId) + ":" + queryEscape(clientSecret));
}

Result<ProviderEndpoints> discoverProvider(const ZitadelSettings& settings) {
  const std::string& issuer = settings.issuer;
  http::ClientRequest request;
  request.url = issuer + "/.well-known/openid-configuration";
  request.headers = {{"Accept", "application/json"}};
  request.timeout = settings.timeout;
  request.ca_file = settings.caFile;
  request.max_body_bytes = MaxDiscoveryBytes;
  auto response = http::Do(request);
  if (!response) return Fail("OpenID Connect discovery failed", response.error());
  auto doc = jsonObject(*response, "OpenID Connect discovery");
  if (!doc) return std::unexpected(doc.error());

  // A document for another issuer would send our client secret to whoever answered.
  if (textField(*doc, "issuer") != issuer) {
    return Fail(fmt::format("OpenID Connect discovery: issuer does not match {}", issuer));
  }
  ProviderEndpoints endpoints{textField(*doc, "introspection_endpoint"),
                              textField(*doc, "token_endpoint")};
  if (endpoints.token.empty()) return Fail("OpenID Connect discovery: no token endpoint");
  if (endpoints.introspection.empty()) {
    return Fail("OpenID Connect discovery: no introspection endpoint");
  }
  return endpoints;
}

Result<Introspection> Introspector::Introspect(std::string_view token, std::stop_token stop) const {
  http::ClientRequest request;
  request.method = "POST";
  request.url = endpoints_.introspection;
  request.headers = {
      {"Authorization", clientBasicAuthorization(settings_.clientId, settings_.clientSecret)},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept", "application/json"},
  };
  request.body = "token=" + queryEscape(token);
  request.timeout = settings_.timeout;
  request.ca_file = settings_.caFile;
  request.max_body_bytes = MaxIntrospectionBytes;
  request.stop = std::move(stop);
  auto response = http::Do(request);
  if (!response) return Fail("token introspection failed", response.error());
  auto doc = jsonObject(*response, "token introspection");
  if (!doc) return std::unexpected(doc.error());
  auto active = doc->find("active");
  if (active == doc->end() || !active->is_boolean()) {
    return Fail("token introspection answered without an active flag");
  }
  return Introspection{active->get<bool>(), std::move(*doc)};
}

}  // namespace skyvane::api
