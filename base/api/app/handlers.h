#pragma once

// The mobile app's handlers. Every one runs behind the device-token guard and WithServer and
// takes the server from the request.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::app {

void getLatestDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getServerCpu(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getServerStorage(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getServerNetwork(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

void updateServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void installServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void removeServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::app
