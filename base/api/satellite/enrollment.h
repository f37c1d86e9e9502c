#pragma once

// The body a satellite sends to enrol; the simulator sends the same type.

#include <cstdint>
#include <string>

#include "lib/record/record.h"

namespace skyvane::api::satellite {

// The enrolment request body. Missing keys leave empty texts and port 0.
struct enrollment {
  std::string machineId;
  std::string hoster;
  std::string communicationToken;
  std::string satelliteHost;
  uint16_t satellitePort = 0;
};
SKYVANE_RECORD(enrollment, SKYVANE_FIELD(enrollment, machineId, "-", "machineId"),
               SKYVANE_FIELD(enrollment, hoster, "-", "hoster"),
               SKYVANE_FIELD(enrollment, communicationToken, "-", "communicationToken"),
               SKYVANE_FIELD(enrollment, satelliteHost, "-", "satelliteHost"),
               SKYVANE_FIELD(enrollment, satellitePort, "-", "satellitePort"));

}  // namespace skyvane::api::satellite
