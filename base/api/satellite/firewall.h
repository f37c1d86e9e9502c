#pragma once

// The firewall configuration a satellite pulls with its communication token.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::satellite {

// GET /api/server/{machineId}/firewall: 200 with whether the firewall is on and the rules, the
// server's own in store order followed by every global rule (a synchronised server therefore
// finds its copies twice); 500 without body when the database fails.
void getFirewallRules(const base::Deps& deps, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::satellite
