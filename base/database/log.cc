#include "base/database/log.h"

#include <string>

#include "base/logging/logging.h"

namespace skyvane::database {

void Log(DbMap& db, const Server& server, record::Time timestamp, std::string_view message) {
  LogEntry entry{
      .timestamp = timestamp, .message = std::string(message), .serverId = server.machineId};
  if (auto inserted = db.Insert(entry); !inserted) {
    logging::Error("Failed to insert log entry",
                   {{"error", inserted.error()}, {"server", server.hostname}});
  }
}

Status AppendLogEntries(DbMap& db, std::span<LogEntry> entries) {
  if (entries.empty()) return {};
  return db.InsertMany(entries);
}

Result<std::vector<LogEntry>> GetLogs(DbMap& db, const Server& server, std::string_view keyword,
                                      int64_t offset, int64_t limit) {
  // The keyword is matched as a substring; its own % and _ keep their pattern meaning, as the
  // console's search has always had them.
  return db.Select<LogEntry>(
      "select * from log_entries where server_id = $1 and message ilike $2 "
      "order by \"timestamp\" desc offset $3 limit $4",
      server.machineId, "%" + std::string(keyword) + "%", offset, limit);
}

Status ClearLogs(DbMap& db, const Server& server) {
  auto res = db.Exec("delete from log_entries where server_id = $1", server.machineId);
  if (!res) return std::unexpected(res.error());
  return {};
}

}  // namespace skyvane::database
