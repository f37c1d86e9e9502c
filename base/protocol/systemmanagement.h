#pragma once

// Satellite operations about the machine itself: where a server's satellite listens, and the
// Docker probe. The system-information request is sent by the refresh job, which decides about
// the fallback between its two versions.

#include <stop_token>

#include "base/database/models_server.h"
#include "base/protocol/connection.h"
#include "base/protocol/limits.h"

namespace skyvane::protocol {

// The address and token of the server's satellite, as stored at enrolment, with the limits of
// every exchange with it.
Satellite SatelliteFor(const database::Server& server, const Limits& limits = {});

// Asks the satellite whether Docker runs on its machine. True only for an exchange that
// succeeded with status 204 (an answer without any line counts as 204); a connection failure,
// an undecodable body, any other status or an exchange ended by stop is false.
bool DockerAvailable(const database::Server& server, const Limits& limits = {},
                     std::stop_token stop = {});

}  // namespace skyvane::protocol
