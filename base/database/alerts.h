#pragma once

// The alerts raised from crossed thresholds. Rows are never deleted and outlive their server;
// the reads cover the last seven days (database time), oldest first.

#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_metrics.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

Status InsertAlert(DbMap& db, AlertEntry& alert);

// The server's alerts of one measurement ("cpu", "ram", "swap", "disk", "block_device").
Result<std::vector<AlertEntry>> GetAlerts(DbMap& db, const Server& server,
                                          std::string_view measurement);
// The same, of one partition or device.
Result<std::vector<AlertEntry>> GetAlertsByIdentifier(DbMap& db, const Server& server,
                                                      std::string_view measurement,
                                                      std::string_view identifier);

}  // namespace skyvane::database
