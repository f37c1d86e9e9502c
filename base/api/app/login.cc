#include "base/api/app/login.h"

#include <string>

#include "base/api/app/device_checks.h"
#include "base/api/app/request_bodies.h"
#include "base/api/common/activity.h"
#include "base/api/common/error_response.h"
#include "base/database/navari.h"
#include "lib/json/json.h"
#include "lib/record/record.h"

namespace skyvane::api::app {
namespace {

constexpr const char* invalidToken = "Invalid authentication token";

}  // namespace

void activateNavariToken(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const std::string pairingToken = r.Query("token");
  auto body = json::Decode<Activation>(r.body);
  if (!body) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              body.error());
  }
  // Checked before anything is stored or announced: the token becomes a credential, the name is
  // sent on the console's event stream. An empty name would also make the row look pending.
  if (auto token = CheckDeviceToken(body->token); !token) {
    return common::WriteError(w, http::StatusBadRequest,
                              "Invalid device token: " + token.error().Text(), token.error());
  }
  if (auto name = CheckDeviceName(body->deviceName); !name) {
    return common::WriteError(w, http::StatusBadRequest,
                              "Invalid device name: " + name.error().Text(), name.error());
  }
  auto pending = database::IsPendingNavariToken(d.db, pairingToken);
  if (!pending) return common::WriteStoreError(w, invalidToken, pending.error());
  if (!*pending) {
    return common::WriteError(w, http::StatusBadRequest, invalidToken,
                              Error("authentication token invalid"));
  }
  // The phone pairs itself: it is the actor, by the name it gave.
  common::SetActivityActor(r, {activity::ActorDevice, "", body->deviceName});
  common::AddActivityParam(r, "deviceName", body->deviceName);
  auto updated = database::UpdateNavariToken(d.db, pairingToken, body->token, body->deviceName,
                                             common::ActivityHook(r));
  if (!updated) {
    if (IsTemporary(updated.error())) {
      return common::WriteStoreError(w, invalidToken, updated.error());
    }
    return common::WriteError(w, http::StatusBadRequest, invalidToken, updated.error());
  }
  common::SettleActivity(r);
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::app
