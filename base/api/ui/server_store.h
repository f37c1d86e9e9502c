#pragma once

// The server row changes the management API makes. Each touches only the columns it names, so
// background jobs writing other columns at the same time keep their values.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::api::ui {

struct BillingDetails {
  std::string serverName;
  int32_t billingPeriod = 0;  // months
  float cost = 0;
};
SKYVANE_RECORD(BillingDetails, SKYVANE_FIELD(BillingDetails, serverName, "-", "serverName"),
               SKYVANE_FIELD(BillingDetails, billingPeriod, "-", "billingPeriod"),
               SKYVANE_FIELD(BillingDetails, cost, "-", "cost"));

Status saveBillingDetails(database::SqlExecutor& db, std::string_view machineId,
                          const BillingDetails& billing);
Status setAutoUpdate(database::SqlExecutor& db, std::string_view machineId, bool enabled);

}  // namespace skyvane::api::ui
