#pragma once

// Paired mobile devices as callers of the APIs.

#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"

namespace skyvane::database {

// True when a paired device that completed activation holds this token. Pending pairings are
// not credentials: their token is shown as a QR code and never expires. A pending row has no
// device name (null, or '' on databases upgraded from before device names existed). The
// activation step looks pending rows up with its own query. A failing query is the error, so a
// database outage is not mistaken for an unknown token.
Result<bool> CheckNavariToken(DbMap& db, std::string_view token);

}  // namespace skyvane::database
