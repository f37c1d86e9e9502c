#include "base/api/app/authentication.h"

#include <string>
#include <string_view>

#include "base/api/common/activity.h"
#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"

namespace skyvane::api::app {

http::Middleware navariAuthentication(database::DbMap& db) {
  return [&db](http::Handler next) -> http::Handler {
    return [&db, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      constexpr std::string_view bearer = "Bearer ";
      const std::string header = r.Header("Authorization");
      std::string_view token = header;
      if (token.starts_with(bearer)) token.remove_prefix(bearer.size());
      auto paired = database::UseNavariToken(db, token);
      if (!paired) {
        logging::Warn("device token lookup failed", {{"error", paired.error()}});
        return w.WriteHeader(http::StatusServiceUnavailable);
      }
      if (!*paired) return w.WriteHeader(http::StatusUnauthorized);
      common::SetActor(r, {activity::ActorDevice, std::to_string((*paired)->id), (*paired)->name});
      next(r, w);
    };
  };
}

}  // namespace skyvane::api::app
