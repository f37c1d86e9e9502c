#include "base/api/satellite/authentication.h"

#include <openssl/crypto.h>

#include <string>

#include "base/database/mapper.h"

namespace skyvane::api::satellite {
namespace {

constexpr std::string_view bearerPrefix = "Bearer ";
constexpr std::string_view serverKey = "server";

// The credential after an exact "Bearer " prefix; false when the header has another form.
bool bearerCredential(const http::Request& r, std::string& credential) {
  const std::string header = r.Header("Authorization");
  if (!header.starts_with(bearerPrefix)) return false;
  credential = header.substr(bearerPrefix.size());
  return true;
}

void unauthorized(http::ResponseWriter& w) { w.WriteHeader(http::StatusUnauthorized); }

}  // namespace

bool SecretMatches(std::string_view presented, std::string_view expected) {
  if (expected.empty() || presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

http::Middleware authenticationWithRegistrationKey(const std::string& registrationKey) {
  return [&registrationKey](http::Handler next) -> http::Handler {
    return [&registrationKey, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      std::string credential;
      if (!bearerCredential(r, credential) || !SecretMatches(credential, registrationKey)) {
        return unauthorized(w);
      }
      next(r, w);
    };
  };
}

http::Middleware authenticationWithCommunicationToken(database::DbMap& db) {
  return [&db](http::Handler next) -> http::Handler {
    return [&db, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      const std::string machineId = r.Var("machineId");
      std::string credential;
      if (machineId.empty() || !bearerCredential(r, credential)) return unauthorized(w);
      auto server = db.Get<database::Server>(machineId);
      if (!server) return w.WriteHeader(http::StatusServiceUnavailable);
      if (!*server || !SecretMatches(credential, (*server)->communicationToken)) {
        return unauthorized(w);
      }
      r.context.Set(std::string(serverKey), std::move(**server));
      next(r, w);
    };
  };
}

const database::Server* ServerFromContext(const http::Request& r) {
  return r.context.Get<database::Server>(serverKey);
}

}  // namespace skyvane::api::satellite
