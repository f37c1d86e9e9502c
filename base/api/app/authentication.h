#pragma once

// The device-token guard of the mobile app's routes.

#include "base/database/mapper.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::app {

// Passes requests whose Authorization header (with or without "Bearer ") is the token of an
// activated device; others get 401 with an empty body. A failing lookup answers 503, so a
// database outage does not sign the phone out.
http::Middleware navariAuthentication(database::DbMap& db);

}  // namespace skyvane::api::app
