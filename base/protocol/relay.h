#pragma once

// The relay VPN on a managed server: its satellite receives the WireGuard configuration of the
// server's relay client, fetched from the relay service.

#include <stop_token>

#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "base/relay/api.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Fetches the configuration of the server's relay client and sends it to the satellite with
// WIREGUARD UPDATE V2 and the payload {"configuration": <text as the relay delivered it>}; only
// status 204 is success. The online flag is left alone.
// Failures are logged at error level, never returned: the satellite pulls the configuration
// when it comes back.
void reconfigureServerWithRelay(const relay::Options& relay, const database::Server& server,
                                const Limits& limits, std::stop_token stop = {});

}  // namespace skyvane::protocol
