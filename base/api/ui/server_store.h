#pragma once

// The server row changes the management API makes. Each touches only the columns it names, so
// background jobs writing other columns at the same time keep their values.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/api/ui/request_bodies.h"
#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::api::ui {

Status saveBillingDetails(database::SqlExecutor& db, std::string_view machineId,
                          const BillingDetails& billing);
Status setAutoUpdate(database::SqlExecutor& db, std::string_view machineId, bool enabled);

}  // namespace skyvane::api::ui
