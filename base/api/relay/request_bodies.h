#pragma once

// The JSON body the relay service sends.

#include <cstdint>
#include <optional>

#include "lib/record/record.h"

namespace skyvane::api::relay {

// A change report; without a client id it concerns every client of the relay server.
struct config {
  int64_t relayServerId = 0;
  std::optional<int64_t> relayClientId;
};
SKYVANE_RECORD(config, SKYVANE_FIELD(config, relayServerId, "-", "relayServerId"),
               SKYVANE_FIELD(config, relayClientId, "-", "relayClientId"));

}  // namespace skyvane::api::relay
