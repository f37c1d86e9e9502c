#pragma once

// The firewall of a managed server through its satellite: switching UFW on and off, and
// replacing its rules with the server's complete rule list from the store.

#include <stop_token>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Each succeeds only on an answer with status 204; another status fails with
// "firewall enable failed: <status text>" (or disable). The online flag is left alone.
Status EnableFirewall(const database::Server& server, const Limits& limits,
                      std::stop_token stop = {});
Status DisableFirewall(const database::Server& server, const Limits& limits,
                       std::stop_token stop = {});

// Loads the server's rules and sends them all, with the firewall enabled, in store order
// (copies of global rules first). Another status than 204 fails with
// "firewall update failed: <status text>".
Status UpdateFirewall(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop = {});

// A server that joins synchronisation receives its rules, global copies included.
Status EnableFirewallSync(database::DbMap& db, const database::Server& server, const Limits& limits,
                          std::stop_token stop = {});

}  // namespace skyvane::protocol
