#pragma once

// The request step that loads the server named by the route variable "machineId", and its
// accessor for the handlers after it.

#include <string>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/http/response_writer.h"
#include "lib/http/status.h"

namespace skyvane::api::common {

// The request-context key under which WithServer stores the server.
inline constexpr const char* ServerContextKey = "server";

// The step that loads the server by the route's machine id. A store error answers 500 "Failed to
// fetch server", a missing server 404 "Server not found"; otherwise next runs with the server in
// the request context.
http::Middleware WithServer(database::DbMap& db);

// The server WithServer stored, or nullptr on a request that did not pass it (a wiring mistake;
// callers fail the request).
database::Server* GetServerCtx(http::Request& r);

// GetServerCtx for handlers behind WithServer: a request without a server answers `status` with
// the handler's `failure` message here, and the handler returns on nullptr.
database::Server* ServerOrFail(http::Request& r, http::ResponseWriter& w,
                               std::string failure = "Failed to fetch server",
                               int status = http::StatusInternalServerError);

// Answers 200 with a body already encoded as JSON (the group's step set the content type).
void WriteJson(http::ResponseWriter& w, const std::string& body);

}  // namespace skyvane::api::common
