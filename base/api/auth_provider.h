#pragma once

// The two calls this server makes to the OpenID Connect provider: discovery at start and
// RFC 7662 token introspection per operator request.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/api/auth.h"
#include "lib/error/error.h"

namespace skyvane::api {

// The provider's answers are small JSON documents; these bounds leave them room many times over.
inline constexpr std::size_t MaxDiscoveryBytes = 256 * 1024;
inline constexpr std::size_t MaxIntrospectionBytes = 64 * 1024;

struct ProviderEndpoints {
  std::string introspection;
  std::string token;
};

// Reads issuer + "/.well-known/openid-configuration". The document must name the same issuer
// and both endpoints.
Result<ProviderEndpoints> discoverProvider(const ZitadelSettings& settings);

// application/x-www-form-urlencoded escaping, as RFC 6749 asks for client credentials before
// they are put into Basic authentication.
std::string queryEscape(std::string_view text);

// "Basic " + Base64(escaped id ":" escaped secret).
std::string clientBasicAuthorization(std::string_view clientId, std::string_view clientSecret);

struct Introspection {
  bool active = false;
  nlohmann::json claims;  // the whole answer
};

// Asks the provider about one token. A non-2xx answer is an error whose text carries the
// status code, so callers can tell the provider's own failures (5xx) from refusals.
class Introspector {
 public:
  Introspector(ZitadelSettings settings, ProviderEndpoints endpoints)
      : settings_(std::move(settings)), endpoints_(std::move(endpoints)) {}

  // `stop` (the request's) ends the call when the operator goes away.
  Result<Introspection> Introspect(std::string_view token, std::stop_token stop = {}) const;

 private:
  ZitadelSettings settings_;
  ProviderEndpoints endpoints_;
};

}  // namespace skyvane::api
