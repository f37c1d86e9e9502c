#pragma once

// Retention: the nightly job that deletes data points older than 28 days (alerts are kept)
// and drops the months of the activity trail older than its retention, after making its
// months ahead.

#include <chrono>

#include "base/database/mapper.h"

namespace skyvane::background {

// When the nightly clean-up runs, in the scheduler's cron form: daily at midnight.
inline constexpr const char* CleanupSchedule = "0 0 * * *";

// The job; a failure is logged, and one part failing does not stop the other.
void Cleanup(database::DbMap& db, std::chrono::days activityRetention);

}  // namespace skyvane::background
