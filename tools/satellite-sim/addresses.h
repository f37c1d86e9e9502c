#pragma once

// Loopback addresses for a fleet: every simulated satellite listens on an address of its own
// within 127.0.0.0/8, because the control plane keeps satellite hosts unique.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::sim {

// count addresses from first upwards, skipping those whose last byte is 0 or 255 (network and
// broadcast forms that some tools refuse). Fails when first is not a loopback IPv4 address or
// the range runs past 127.255.255.254.
Result<std::vector<std::string>> LoopbackAddresses(std::string_view first, std::size_t count);

}  // namespace skyvane::sim
