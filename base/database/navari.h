#pragma once

// Paired mobile devices as callers of the APIs.

#include <string_view>

namespace skyvane::database {

// True when a paired device that completed activation holds this token. Pending pairings are
// not credentials: their token is shown as a QR code and never expires. A pending row has no
// device name (null, or '' on databases upgraded from before device names existed). The
// activation step looks pending rows up with its own query. A failing query counts as false.
bool CheckNavariToken(std::string_view token);

}  // namespace skyvane::database
