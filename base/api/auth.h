#pragma once

// Who may call the management API: operators with an access token of the OpenID Connect
// provider, checked by token introspection at the provider, and paired devices with their
// device token.

#include <chrono>
#include <string>

#include "base/config/config.h"
#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::api {

// Where the provider is and how this server authenticates itself there.
struct ZitadelSettings {
  std::string issuer;  // without a trailing slash
  std::string clientId;
  std::string clientSecret;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // per call to the provider
  std::string caFile;  // trusted authorities; empty: the system's store
};

// The provider's issuer (without trailing slashes) and this server's introspection client.
ZitadelSettings zitadelSettings(const config::Config& config);

// Builds the introspection guard: fetches the provider's discovery document once, now. A
// provider that cannot be reached, or a document without introspection or token endpoint, is
// the error; the process is meant to end on it.
Result<http::Middleware> getZitadelMiddleware(const ZitadelSettings& settings);

// The management API's guard: a device token of a paired device passes at once (with or
// without "Bearer "); anything else goes through the introspection guard.
http::Middleware authorizationMiddleware(database::DbMap& db, http::Middleware introspection);

// The request-context key under which the introspection guard stores the provider's answer
// (an nlohmann::json object).
inline constexpr const char* IntrospectionContextKey = "introspection";

}  // namespace skyvane::api
