#include "base/database/alerts.h"

#include <string>

namespace skyvane::database {
namespace {

constexpr std::string_view alertColumns =
    "select a.server_id, a.identifier, a.measurement, a.severity, a.value, a.timestamp "
    "from alerts a where a.server_id = $1 and a.measurement = $2 "
    "and a.timestamp > now() - interval '7' day ";

}  // namespace

Status InsertAlert(DbMap& db, AlertEntry& alert) { return db.Insert(alert); }

Result<std::vector<AlertEntry>> GetAlerts(DbMap& db, const Server& server,
                                          std::string_view measurement) {
  return db.Select<AlertEntry>(std::string(alertColumns) + "order by a.timestamp", server.machineId,
                               std::string(measurement));
}

Result<std::vector<AlertEntry>> GetAlertsByIdentifier(DbMap& db, const Server& server,
                                                      std::string_view measurement,
                                                      std::string_view identifier) {
  return db.Select<AlertEntry>(
      std::string(alertColumns) + "and a.identifier = $3 order by a.timestamp", server.machineId,
      std::string(measurement), std::string(identifier));
}

}  // namespace skyvane::database
