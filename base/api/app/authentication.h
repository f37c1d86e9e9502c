#pragma once

#include "base/database/mapper.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::app {

// Passes requests whose Authorization header (with or without the exact prefix "Bearer ")
// holds the token of an activated device; answers 401 with an empty body otherwise, and 503
// when the database cannot tell now.
http::Middleware navariAuthentication(database::DbMap& db);

}  // namespace skyvane::api::app
