#pragma once

// The satellite's pull of its firewall configuration: GET /api/server/{machineId}/firewall with
// its communication token, applied to its firewall.

#include <stop_token>

#include "lib/error/error.h"
#include "tools/satellite-sim/enroller.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {

Status PullFirewall(const EnrollOptions& options, Satellite& satellite);

// Every satellite of the fleet pulls once, options.concurrency at a time; failures are logged.
// Answers how many pulls succeeded.
std::size_t PullFirewallAll(const EnrollOptions& options, Fleet& fleet, std::stop_token stop = {});

}  // namespace skyvane::sim
