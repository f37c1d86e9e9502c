#include "base/api/auth.h"

#include <cctype>
#include <memory>
#include <utility>

#include "base/api/auth_provider.h"
#include "base/api/common/activity.h"
#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/text/text.h"

namespace skyvane::api {
namespace {

constexpr std::string_view bearerPrefix = "Bearer ";

void unauthorized(http::ResponseWriter& w, const Error& err) {
  logging::Warn("unauthorized", {{"error", err}});
  http::Error(w, "unauthorized", http::StatusUnauthorized);
}

void serviceUnavailable(http::ResponseWriter& w, const Error& err) {
  logging::Warn("service unavailable", {{"error", err}});
  http::Error(w, "authorization service unavailable", http::StatusForbidden);
}

std::string claim(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The operator as the trail names them: the token's subject, and the best name the provider
// gave for it.
activity::Actor operatorOf(const nlohmann::json& claims) {
  activity::Actor actor{activity::ActorOperator, claim(claims, "sub"), ""};
  for (const char* key : {"name", "preferred_username", "username", "email"}) {
    if (actor.name = claim(claims, key); !actor.name.empty()) break;
  }
  if (actor.name.empty()) actor.name = actor.id;
  return actor;
}

void checkIntrospection(const Introspector& introspector, const http::Handler& next,
                        http::Request& r, http::ResponseWriter& w) {
  logging::Debug("checking authorization");
  const std::string header = r.Header("Authorization");
  const std::string_view trimmed = text::TrimSpace(header);
  if (!trimmed.starts_with(bearerPrefix) || text::TrimSpace(trimmed.substr(6)).empty()) {
    logging::Warn("no authorization header");
    http::Error(w, "no authorization header", http::StatusUnauthorized);
    return;
  }
  auto result = introspector.Introspect(text::TrimSpace(trimmed.substr(6)), r.stop);
  if (!result) {
    // The provider itself failed: the caller is refused rather than told its token is bad.
    if (result.error().Is(ErrorKind::Unavailable)) return serviceUnavailable(w, result.error());
    return unauthorized(w, result.error());
  }
  if (!result->active) return unauthorized(w, Error("token is not active"));
  common::SetActor(r, operatorOf(result->claims));
  r.context.Set(IntrospectionContextKey, std::move(result->claims));
  next(r, w);
}

}  // namespace

ZitadelSettings zitadelSettings(const config::Config& config) {
  const config::Oidc& oidc = config.oidc;
  ZitadelSettings settings;
  settings.caFile = config.sslCertFile;
  settings.issuer = oidc.issuer;
  while (settings.issuer.ends_with('/')) settings.issuer.pop_back();
  settings.clientId = oidc.serverClientId;
  settings.clientSecret = oidc.serverClientSecret;
  return settings;
}

Result<http::Middleware> getZitadelMiddleware(const ZitadelSettings& settings) {
  auto endpoints = discoverProvider(settings);
  if (!endpoints) return std::unexpected(endpoints.error());
  auto introspector = std::make_shared<const Introspector>(settings, std::move(*endpoints));
  return http::Middleware([introspector](http::Handler next) -> http::Handler {
    return [introspector, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      checkIntrospection(*introspector, next, r, w);
    };
  });
}

http::Middleware authorizationMiddleware(database::DbMap& db, http::Middleware introspection) {
  return [&db, introspection = std::move(introspection)](http::Handler next) -> http::Handler {
    http::Handler introspected = introspection(next);
    return [&db, next = std::move(next), introspected = std::move(introspected)](
               http::Request& r, http::ResponseWriter& w) {
      const std::string header = r.Header("Authorization");
      std::string_view token = header;
      if (token.starts_with(bearerPrefix)) token.remove_prefix(bearerPrefix.size());
      auto paired = database::UseNavariToken(db, token);
      // A phone told 401 signs its user out; a database outage is not a verdict on its token.
      if (!paired) {
        logging::Warn("device token lookup failed", {{"error", paired.error()}});
        return http::Error(w, "service unavailable", http::StatusServiceUnavailable);
      }
      if (*paired) {
        common::SetActor(r,
                         {activity::ActorDevice, std::to_string((*paired)->id), (*paired)->name});
        return next(r, w);
      }
      introspected(r, w);
    };
  };
}

}  // namespace skyvane::api
