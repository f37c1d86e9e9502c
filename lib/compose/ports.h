#pragma once

// Published ports in Docker's short syntax: "[host_ip:][published:]target[/protocol]", where
// published and target may be ranges ("8000-8001:80-81").

#include <cstddef>
#include <string_view>
#include <vector>

#include "lib/compose/compose.h"
#include "lib/error/error.h"

namespace skyvane::compose {

// One Port per container port: a range of container ports becomes as many entries, paired with
// a host range of the same length. A host range with a single container port stays one entry
// whose `published` is the range. More than `maxPorts` entries is an error.
Result<std::vector<Port>> ParsePortSpec(std::string_view spec, std::size_t maxPorts);

}  // namespace skyvane::compose
