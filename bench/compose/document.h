#pragma once

// The benchmark's compose document: 50 services of the shapes real files have (ports, both
// environment forms, volumes, networks with priorities, extra hosts, health checks, a GPU
// reservation), sharing settings through an anchor and a merge key.

#include <string>

namespace skyvane::bench {

std::string ComposeDocument(int services = 50);

}  // namespace skyvane::bench
