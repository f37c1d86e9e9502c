#pragma once

// Reading the measurement series back: the four chart series of the last seven days, the newest
// measurements, the one-day CPU average, and the retention of 28 days. Every read is one
// statement that aggregates in PostgreSQL; the program only decodes the JSON objects it builds.
//
//   auto series = database::GetCpuDataPoints(db, server);   // oldest point first
//   auto avg = database::GetCpuAvg(db, machineId);          // NoRows below 75 %

#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_analytics.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// Each series holds the server's data points of the last seven days (database time) that have
// readings of its kind, one point per time stamp, oldest first.
Result<std::vector<CpuDataPointData>> GetCpuDataPoints(DbMap& db, const Server& server);
Result<std::vector<MemoryDataPointData>> GetMemoryDataPoints(DbMap& db, const Server& server);
Result<std::vector<DiskDataPointData>> GetDiskDataPoints(DbMap& db, const Server& server);
// Only readings with a temperature, of devices with a capacity.
Result<std::vector<BlockDeviceDataPointData>> GetBlockDeviceDataPoints(DbMap& db,
                                                                       const Server& server);

// The newest data point that has CPU and disk readings, with the server's uptime. NoRows when
// there is none.
Result<LatestDataPoint> GetLatestDataPoint(DbMap& db, const Server& server);

// The mean per-core CPU usage of the server over the last day, when it is at least 75; NoRows
// otherwise (also without readings).
Result<CpuAvg> GetCpuAvg(DbMap& db, std::string_view machineId);

// Deletes the data points older than 28 days with their readings: drops the days that lie wholly
// before, then deletes the rest in one statement that may run longer than the pool's statement
// limit.
Status CleanDataPoints(DbMap& db);

}  // namespace skyvane::database
