#pragma once

// Paired mobile devices: the pairing tokens shown as QR codes, and the device tokens that
// replace them on activation. A device token is the device's bearer credential and its push
// address.

#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The notification channel on which the activation of `pairingToken` is announced.
std::string PairingChannel(std::string_view pairingToken);

// A fresh pairing token (a random UUID's text in Base64 without padding: 48 letters and digits)
// stored as a pending row.
Result<std::string> CreateNavariToken(DbMap& db);

// True when a paired device that completed activation holds this token. Pending pairings are
// not credentials: their token is shown as a QR code and never expires. A pending row has no
// device name (null, or '' on databases upgraded from before device names existed). A failing
// query is the error, so a database outage is not mistaken for an unknown token.
Result<bool> CheckNavariToken(DbMap& db, std::string_view token);

// True when `pairingToken` names a pairing that still waits for its device.
Result<bool> IsPendingNavariToken(DbMap& db, std::string_view pairingToken);

// Activates a pending pairing: its row takes the device's token and name, and the pairing
// stream is told the name. A token already held by another row is a Conflict; a pairing that is
// not pending (never issued, or activated already) is the error "failed to update token". A
// notification that cannot be raised is only logged: the device is paired all the same.
Status UpdateNavariToken(DbMap& db, std::string_view pairingToken, std::string_view deviceToken,
                         std::string_view deviceName);

// The tokens of the activated devices, in the database's order.
Result<std::vector<std::string>> GetActiveTokens(DbMap& db);

}  // namespace skyvane::database
