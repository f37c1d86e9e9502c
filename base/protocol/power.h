#pragma once

// Rebooting and shutting down a managed server through its satellite.

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Sends the command. A satellite that accepts it (status 204, or closing without a word) is
// about to go away, so the server is marked offline at once; the next system-information
// refresh marks it online again. A satellite that cannot be reached leaves the flag alone.
Status RebootServer(database::DbMap& db, const database::Server& server);
Status ShutdownServer(database::DbMap& db, const database::Server& server);

}  // namespace skyvane::protocol
