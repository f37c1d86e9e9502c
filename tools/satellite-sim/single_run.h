#pragma once

// One-shot container runs of a simulated server: the container "runs" for a second or two,
// writes a few output lines made up from its definition, and exits with a code. An image whose
// name holds "fail" exits with 1, every other one with 0.

#include <string>
#include <vector>

#include "tools/satellite-sim/wire.h"

namespace skyvane::sim {

// The output lines of a run of the container in the request's payload; empty when the payload
// is not a run request.
std::vector<std::string> SingleRunOutput(const std::string& payload);

// The streaming answer to a DOCKER SINGLE request: each output line as a JSON string, paced
// as a container writes them. A server without Docker, or a payload that is not a run
// request, gets a plain refusal.
Reply SingleRun(const IncomingRequest& request, bool docker);

}  // namespace skyvane::sim
