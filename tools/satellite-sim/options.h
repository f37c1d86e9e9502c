#pragma once

// Command-line options of the simulator.

#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"
#include "tools/satellite-sim/enroller.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {

struct Options {
  FleetOptions fleet;
  EnrollOptions enroll;
  bool skipEnroll = false;
  bool help = false;
  bool printContainerGroups = false;
};

extern const char* const Usage;

// Parses "--name value" and "--name=value" flags (program name excluded). The registration key
// defaults to the REGISTRATION_KEY environment variable.
Result<Options> ParseOptions(const std::vector<std::string_view>& args);

}  // namespace skyvane::sim
