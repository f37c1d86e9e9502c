#pragma once

// The data maps of the four push messages. Keys and values are text; the app decides how to
// show them.

#include <map>
#include <string>

#include "base/database/models_metrics.h"
#include "base/database/models_server.h"

namespace skyvane::navari {

using DataMap = std::map<std::string, std::string>;

// `server` is the server the alert belongs to.
DataMap AlertData(const database::AlertEntry& alert, const database::Server& server);
DataMap UpdatesData(const database::Server& server, int updateCount);
DataMap UpdateFailureData(const database::Server& server);
DataMap UpdateSuccessData(const database::Server& server);

// RFC 3339 with whole seconds and the offset of the process's time zone ("Z" for UTC).
std::string LocalRfc3339(record::Time time);

}  // namespace skyvane::navari
