#pragma once

// The satellite's pull of the WireGuard configuration of its relay client.

#include <cstddef>
#include <stop_token>

#include "lib/error/error.h"
#include "tools/satellite-sim/enroller.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {

// GET /api/server/{machineId}/wireguard with the communication token; 404 means the server has
// no relay client (or the relay is unreachable) and leaves the interface as it is.
Status PullWireguard(const EnrollOptions& options, Satellite& satellite);
std::size_t PullWireguardAll(const EnrollOptions& options, Fleet& fleet, std::stop_token stop = {});

}  // namespace skyvane::sim
