#pragma once

// The data points and their CPU, disk and block-device readings are kept in one partition per
// local calendar day (from the process's local midnight to the next), the same days in all four
// tables, plus a default partition in each that takes whatever no day holds, so a point with
// any time stamp is stored. A reading refers to its point within the day (or within the default
// partitions), so a day of readings and then its points can be dropped without a check over
// the other days. Days are made ahead at start-up and every night; the nightly clean-up drops
// the days past the retention.
//
//   CreateDataPointDays(db, now);                     // today and DataPointDaysAhead more
//   auto dropped = DropExpiredDataPointDays(db, now); // days wholly older than 28 days

#include <chrono>
#include <string>
#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// Days made ahead of today, so a process that stays up over midnight, or misses a night, still
// writes into days of their own.
inline constexpr int DataPointDaysAhead = 3;

// "data_point_p20261216" for table "data_point" and 16 December 2026.
std::string DataPointDayName(std::string_view table, std::chrono::year_month_day day);

// The calendar day of `t` in the process's local time zone.
std::chrono::year_month_day LocalDay(record::Time t);

// Makes the days from the local day of `now` to DataPointDaysAhead later in all four tables. A
// day that cannot be made (the default partitions already hold points of it, or a lock is not
// granted in time) is logged and skipped: its points stay in the default partitions. Fails only
// when no day could be tried.
Status CreateDataPointDays(DbMap& db, record::Time now);

// Drops the readings and then the points of every day that ends before `now` minus the 28 days
// of retention and holds no point of the last 28 days (database time). A day whose tables are
// busy beyond a short lock wait is logged and kept, for the delete that follows. Returns the
// number of days dropped.
Result<int> DropExpiredDataPointDays(DbMap& db, record::Time now);

}  // namespace skyvane::database
