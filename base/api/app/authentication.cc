#include "base/api/app/authentication.h"

#include <string>
#include <string_view>

#include "base/database/navari.h"
#include "base/logging/logging.h"

namespace skyvane::api::app {

http::Middleware navariAuthentication(database::DbMap& db) {
  return [&db](http::Handler next) -> http::Handler {
    return [&db, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      constexpr std::string_view prefix = "Bearer ";
      const std::string header = r.Header("Authorization");
      std::string_view token = header;
      if (token.starts_with(prefix)) token.remove_prefix(prefix.size());
      auto known = database::CheckNavariToken(db, token);
      // An outage is no verdict on the token: a phone told 401 would sign its user out.
      if (!known) {
        logging::Warn("device token lookup failed", {{"error", known.error()}});
        return http::Error(w, "service unavailable", http::StatusServiceUnavailable);
      }
      if (!*known) return w.WriteHeader(http::StatusUnauthorized);
      next(r, w);
    };
  };
}

}  // namespace skyvane::api::app
