#pragma once

// The per-server operation log: the lines package operations stream in, read newest first.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_packages.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// Appends one line. A failure is logged ("Failed to insert log entry") and otherwise ignored:
// an operation never fails because of its log.
void Log(DbMap& db, const Server& server, record::Time timestamp, std::string_view message);

// Appends lines in one statement; fails as a whole.
Status AppendLogEntries(DbMap& db, std::span<LogEntry> entries);

// Lines whose message contains `keyword` (case-insensitive; empty matches all), newest first,
// skipping `offset` and answering at most `limit`.
Result<std::vector<LogEntry>> GetLogs(DbMap& db, const Server& server, std::string_view keyword,
                                      int64_t offset, int64_t limit);

// Deletes every line of the server.
Status ClearLogs(DbMap& db, const Server& server);

}  // namespace skyvane::database
