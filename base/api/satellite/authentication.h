#pragma once

// The two guards of the satellite-facing API. Both answer 401 with an empty body when the
// request does not carry the right secret.

#include <string>
#include <string_view>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::satellite {

// Passes requests whose Authorization header is "Bearer " and the registration key. With no key
// configured nobody may enrol. The key is held by the configuration, which outlives the guard.
http::Middleware authenticationWithRegistrationKey(const std::string& registrationKey);

// Passes requests for an existing server whose Authorization header is "Bearer " and that
// server's communication token; the server is then in the request context. A failing lookup
// answers 503: a database outage is not a wrong token.
http::Middleware authenticationWithCommunicationToken(database::DbMap& db);

// The server that authenticationWithCommunicationToken let through, or nullptr.
const database::Server* ServerFromContext(const http::Request& r);

// Compares a presented secret with the expected one in time that does not depend on where they
// differ. An empty expected secret matches nothing.
bool SecretMatches(std::string_view presented, std::string_view expected);

}  // namespace skyvane::api::satellite
