#pragma once

// The steps of the system-information refresh, apart from the job's entry points.

#include <string_view>

#include "base/background/sysinfo_document.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::background {

// Sends one system-information request with the given version word ("V3" or "V2") and answers
// the document. Any failure (connection, exchange, decoding, a status other than 200) is logged
// and returned.
Result<systemInformation> collectInfo(const database::Server& server,
                                      std::string_view protocolVersion);

// Writes the document for the stored server in one transaction: its own columns, its hardware
// rows replaced wholesale, and one new data point whose threshold checks start in tasks. Marks
// the server online once the transaction reached its end. Problems are logged, not returned.
void updateServerData(const systemInformation& info, const database::Server& dbServer);

// The CPU threshold check of the server, against its one-day average.
void checkCpuAlerting(std::string_view machineId);

}  // namespace skyvane::background
