#include "base/api/app/login.h"

#include <string>

#include "base/api/common/error_response.h"
#include "base/database/navari.h"
#include "lib/json/json.h"
#include "lib/record/record.h"

namespace skyvane::api::app {
namespace {

struct Activation {
  std::string token;
  std::string deviceName;
};
SKYVANE_RECORD(Activation, SKYVANE_FIELD(Activation, token, "-", "token"),
               SKYVANE_FIELD(Activation, deviceName, "-", "deviceName"));

constexpr const char* invalidToken = "Invalid authentication token";

}  // namespace

void activateNavariToken(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const std::string pairingToken = r.Query("token");
  auto body = json::Decode<Activation>(r.body);
  if (!body) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              body.error());
  }
  // A row with an empty name would look pending again and never be a credential; an empty
  // device token would be no push address.
  if (body->token.empty() || body->deviceName.empty()) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              Error(ErrorKind::InvalidInput, "token and deviceName are required"));
  }
  auto pending = database::IsPendingNavariToken(d.db, pairingToken);
  if (!pending) return common::WriteStoreError(w, invalidToken, pending.error());
  if (!*pending) {
    return common::WriteError(w, http::StatusBadRequest, invalidToken,
                              Error("authentication token invalid"));
  }
  auto updated = database::UpdateNavariToken(d.db, pairingToken, body->token, body->deviceName);
  if (!updated) {
    if (IsTemporary(updated.error())) {
      return common::WriteStoreError(w, invalidToken, updated.error());
    }
    return common::WriteError(w, http::StatusBadRequest, invalidToken, updated.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::app
