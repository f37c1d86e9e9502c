#pragma once

// Enrolment: a satellite presents itself once, the control plane stores it, asks it for its
// system information, and answers.

#include <cstdint>
#include <string>

#include "base/api/satellite/enrollment.h"
#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::satellite {

// POST /api/server/enroll. 204 when the server is stored and its first system-information
// refresh succeeded; 400 for a body that does not decode or fails the enrolment checks, 500 when
// the row cannot be created or the satellite does not answer (the row is then removed again).
void enrollServer(const base::Deps& deps, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::satellite
