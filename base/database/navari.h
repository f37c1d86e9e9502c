#pragma once

// Paired mobile devices: the pairing tokens shown as QR codes, and the device tokens that
// replace them on activation. A device token is the device's bearer credential and its push
// address.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_navari.h"
#include "lib/error/error.h"

namespace skyvane::database {

// How long a pairing waits for its device. The stream removes its pending row when it ends, and
// activation refuses a pending row older than this, so a row that a dead process left behind is
// no credential either: a QR code seen later (a screenshot, a recording) cannot be activated.
inline constexpr std::chrono::seconds PairingWaitLimit = std::chrono::minutes(10);

// The notification channel on which the activation of `pairingToken` is announced.
std::string PairingChannel(std::string_view pairingToken);

// A fresh pairing token (a random UUID's text in Base64 without padding: 48 letters and digits)
// stored as a pending row. Pending rows past the wait limit are cleared on the way.
Result<std::string> CreateNavariToken(DbMap& db);

// Removes the pairing if it is still pending; a device that activated it is not touched.
Status DeletePendingNavariToken(DbMap& db, std::string_view pairingToken);

// True when a paired device that completed activation holds this token. Pending pairings are
// not credentials: their token is shown as a QR code. A pending row has no device name (null,
// or '' on databases upgraded from before device names existed). A failing query is the error,
// so a database outage is not mistaken for an unknown token.
Result<bool> CheckNavariToken(DbMap& db, std::string_view token);

// The paired device that holds a token, as a request it makes is attributed to.
struct PairedDevice {
  std::int64_t id = 0;
  std::string name;
};

// CheckNavariToken for a request the device makes, answering the device (nullopt for a token no
// activated device holds): also records when the device was last used, at most once a minute
// per device and in the same statement, so a busy phone does not write a row on every request.
Result<std::optional<PairedDevice>> UseNavariToken(DbMap& db, std::string_view token);

// True when `pairingToken` names a pairing that still waits for its device and is younger than
// the wait limit.
Result<bool> IsPendingNavariToken(DbMap& db, std::string_view pairingToken);

// Activates a pending pairing: its row takes the device's token and name and the pairing time,
// and the pairing stream is told the name. A token already held by another row is a Conflict; a
// pairing that is not pending (never issued, activated already, or older than the wait limit) is
// the error "failed to update token". A notification that cannot be raised is only logged: the
// device is paired all the same. `also` runs in the activation's transaction.
Status UpdateNavariToken(DbMap& db, std::string_view pairingToken, std::string_view deviceToken,
                         std::string_view deviceName, const AlsoInTransaction& also = {});

// The tokens of the activated devices, in the database's order.
Result<std::vector<std::string>> GetActiveTokens(DbMap& db);

// The activated devices, oldest pairing first, with times in whole seconds.
Result<std::vector<NavariDevice>> GetNavariDevices(DbMap& db);

// Revokes an activated device: its token is no credential from the next request on. False when
// no activated device has this id.
Result<bool> DeleteNavariDevice(SqlExecutor& db, std::int64_t id);

// Removes the activated device that holds `token`, once the push service says the registration
// is gone.
Status DeleteNavariDeviceByToken(DbMap& db, std::string_view token);

}  // namespace skyvane::database
