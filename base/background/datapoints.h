#pragma once

// Retention of the measurement series: the nightly job that deletes data points older than 28
// days. Alerts are kept.

#include "base/database/mapper.h"

namespace skyvane::background {

// When the nightly clean-up runs, in the scheduler's cron form: daily at midnight.
inline constexpr const char* CleanupSchedule = "0 0 * * *";

// The job; a failure is logged.
void Cleanup(database::DbMap& db);

}  // namespace skyvane::background
