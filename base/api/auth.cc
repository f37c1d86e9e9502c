#include "base/api/auth.h"

#include <cctype>
#include <memory>
#include <utility>

#include "base/api/auth_provider.h"
#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "lib/env/env.h"
#include "lib/http/status.h"

namespace skyvane::api {
namespace {

constexpr std::string_view bearerPrefix = "Bearer ";

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// True when the text holds a number of exactly three digits from 500 to 599: the provider
// itself failed, so the caller is refused rather than told its token is bad.
bool namesServerError(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - i == 3 && text[i] == '5') return true;
    i = end;
  }
  return false;
}

void unauthorized(http::ResponseWriter& w, const Error& err) {
  logging::Warn("unauthorized", {{"error", err}});
  http::Error(w, "unauthorized", http::StatusUnauthorized);
}

void serviceUnavailable(http::ResponseWriter& w, const Error& err) {
  logging::Warn("service unavailable", {{"error", err}});
  http::Error(w, "authorization service unavailable", http::StatusForbidden);
}

void checkIntrospection(const Introspector& introspector, const http::Handler& next,
                        http::Request& r, http::ResponseWriter& w) {
  logging::Debug("checking authorization");
  const std::string header = r.Header("Authorization");
  const std::string_view trimmed = trimSpace(header);
  if (!trimmed.starts_with(bearerPrefix) || trimSpace(trimmed.substr(6)).empty()) {
    logging::Warn("no authorization header");
    http::Error(w, "no authorization header", http::StatusUnauthorized);
    return;
  }
  auto result = introspector.Introspect(trimSpace(trimmed.substr(6)));
  if (!result) {
    if (namesServerError(result.error().Text())) return serviceUnavailable(w, result.error());
    return unauthorized(w, result.error());
  }
  if (!result->active) return unauthorized(w, Error("token is not active"));
  r.context.Set(IntrospectionContextKey, std::move(result->claims));
  next(r, w);
}

}  // namespace

ZitadelSettings zitadelSettingsFromEnv() {
  ZitadelSettings settings;
  settings.issuer = env::GetOr("OIDC_ISSUER", "https://" + env::Get("OIDC_DOMAIN"));
  while (settings.issuer.ends_with('/')) settings.issuer.pop_back();
  settings.clientId = env::Get("OIDC_SERVER_CLIENT_ID");
  settings.clientSecret = env::Get("OIDC_SERVER_CLIENT_SECRET");
  return settings;
}

Result<http::Middleware> getZitadelMiddleware() {
  return getZitadelMiddleware(zitadelSettingsFromEnv());
}

Result<http::Middleware> getZitadelMiddleware(const ZitadelSettings& settings) {
  auto endpoints = discoverProvider(settings.issuer, settings.timeout);
  if (!endpoints) return std::unexpected(endpoints.error());
  auto introspector = std::make_shared<const Introspector>(settings, std::move(*endpoints));
  return http::Middleware([introspector](http::Handler next) -> http::Handler {
    return [introspector, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      checkIntrospection(*introspector, next, r, w);
    };
  });
}

http::Middleware authorizationMiddleware(http::Middleware introspection) {
  return [introspection = std::move(introspection)](http::Handler next) -> http::Handler {
    http::Handler introspected = introspection(next);
    return [next = std::move(next), introspected = std::move(introspected)](
               http::Request& r, http::ResponseWriter& w) {
      const std::string header = r.Header("Authorization");
      std::string_view token = header;
      if (token.starts_with(bearerPrefix)) token.remove_prefix(bearerPrefix.size());
      if (database::CheckNavariToken(token)) return next(r, w);
      introspected(r, w);
    };
  };
}

}  // namespace skyvane::api
