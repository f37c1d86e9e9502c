#pragma once

// The steps of the system-information refresh, apart from the job's entry points.

#include <functional>
#include <stop_token>
#include <string_view>

#include "base/background/sysinfo_document.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/monitoring/messaging.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::background {

// Sends one system-information request with the given version word ("V3" or "V2") and answers
// the document. Any failure (connection, exchange, decoding, an answer without a document, a
// status other than 200, arrays beyond their bounds) is logged and returned.
Result<systemInformation> collectInfo(const database::Server& server,
                                      const protocol::Limits& limits,
                                      std::string_view protocolVersion, std::stop_token stop);

// Bounds on the arrays of one document: far above any real machine, far below what would make
// one refresh a burden on the database.
inline constexpr std::size_t MaxDocumentRows = 4096;
Status checkDocumentBounds(const systemInformation& info);

// A threshold check, and where the checks of a stored data point go to be run against the
// alert sink.
using Check = std::function<void(const monitoring::AlertSink&)>;
using CheckSink = std::function<void(Check)>;

// Writes the document for the stored server in one transaction: its own columns, its hardware
// rows replaced wholesale, and one new data point. The first failing statement ends it, with
// everything rolled back and the step's failure logged and returned. After the commit the server
// is marked online and the data point's threshold checks go to `checks`.
Status updateServerData(database::DbMap& db, const systemInformation& info,
                        const database::Server& dbServer, const CheckSink& checks);

// The CPU threshold check of the server, against its one-day average.
void checkCpuAlerting(const monitoring::AlertSink& sink, std::string_view machineId);

}  // namespace skyvane::background
