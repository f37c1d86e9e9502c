#pragma once

// Enrolment: a satellite presents itself once, the control plane stores it, asks it for its
// system information, and answers.

#include <cstdint>
#include <string>

#include "lib/http/response_writer.h"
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

// POST /api/server/enroll. 204 when the server is stored and its first system-information
// refresh succeeded; 400 for a body that does not decode, 500 when the row cannot be created
// or the satellite does not answer (the row is then removed again).
void enrollServer(http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::satellite
