#pragma once

// Rebooting and shutting down a managed server through its satellite.

#include <stop_token>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Sends the command. A satellite that accepts it (status 204, or closing without a word) is
// about to go away, so the server is marked offline at once; the next system-information
// refresh marks it online again. A satellite that cannot be reached leaves the flag alone.
// Ending stop (the operator went away) abandons the command with ErrCanceled, without an
// error record, and leaves the flag alone.
Status RebootServer(database::DbMap& db, const database::Server& server, const Limits& limits,
                    std::stop_token stop = {});
Status ShutdownServer(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop = {});

}  // namespace skyvane::protocol
