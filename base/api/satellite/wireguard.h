#pragma once

// The WireGuard configuration a satellite pulls with its communication token.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::satellite {

// GET /api/server/{machineId}/wireguard: 200 with the configuration of the server's relay client
// exactly as the relay service delivered it; 404 without body when the server has no relay
// client or the relay service fails.
void getWireguardConfig(const base::Deps& deps, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::satellite
