#pragma once

// The activity table holds one partition per calendar month (UTC) and a default partition that
// takes whatever no month holds, so an entry is never refused. Months are made ahead of time
// at start-up and by the nightly clean-up; the retention drops whole months.

#include <chrono>
#include <string>

#include "lib/dbmap/dbmap.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::activity {

// How long entries are kept when ACTIVITY_RETENTION is not set.
inline constexpr std::chrono::days DefaultRetention{365};

// Months made ahead of the current one, so a process that stays up over a month's end
// still writes into a month of its own.
inline constexpr int MonthsAhead = 2;

// "activity_p202612" for December 2026.
std::string PartitionName(std::chrono::year_month month);

// Makes the partitions of the months from `now` to MonthsAhead later. Entries of such a month
// that already sit in the default partition move into it.
Status CreatePartitions(dbmap::DbMap& db, record::Time now);

// Drops every month partition whose whole month lies before now - retention. Returns the
// number dropped.
Result<int> DropExpiredPartitions(dbmap::DbMap& db, std::chrono::days retention, record::Time now);

}  // namespace skyvane::activity
