#include "base/api/ui/server_store.h"

#include <string>

#include "base/database/mapper.h"

namespace skyvane::api::ui {

Status saveBillingDetails(database::SqlExecutor& db, std::string_view machineId,
                          const BillingDetails& billing) {
  auto done = db.Exec(
      "update servers set server_name = $1, billing_period = $2, cost = $3 where machine_id = $4",
      billing.serverName, billing.billingPeriod, billing.cost, std::string(machineId));
  if (!done) return std::unexpected(done.error());
  return {};
}

Status setAutoUpdate(database::SqlExecutor& db, std::string_view machineId, bool enabled) {
  auto done = db.Exec("update servers set auto_update = $1 where machine_id = $2", enabled,
                      std::string(machineId));
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace skyvane::api::ui
