#pragma once

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::app {

// POST /api/navari/login?token=<pairing token> with {"token": <device token>, "deviceName":
// <name>}: the phone completes a pairing. 204, or 400 with the error document.
void activateNavariToken(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::app
