#pragma once

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::relay {

// PUT /api/relay/config/change with {"relayServerId": n, "relayClientId": n or null}: 202 at
// once, then every server of that client (without a client id: of that relay server) receives
// its configuration again. 500 without body when the body does not decode.
void updateRelayConfig(const base::Deps& deps, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::relay
