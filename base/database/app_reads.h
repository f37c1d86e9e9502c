#pragma once

// What the mobile app reads about one server beyond the inventory records: its storage and its
// newest measurements.

#include <map>
#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// The newest data point of a server that has both CPU and disk readings, as percentages and
// degrees Celsius. `uptime` comes from the server record, not from the data point.
struct LatestDataPoint {
  record::Time timestamp = record::ZeroTime;
  double cpu = 0;
  double ram = 0;
  double swap = 0;
  std::map<std::string, double> individualDisks;
  std::map<std::string, double> individualDevices;
  uint64_t uptime = 0;
};
SKYVANE_RECORD(LatestDataPoint, SKYVANE_FIELD(LatestDataPoint, timestamp, "-", "timestamp"),
               SKYVANE_FIELD(LatestDataPoint, cpu, "-", "cpu"),
               SKYVANE_FIELD(LatestDataPoint, ram, "-", "ram"),
               SKYVANE_FIELD(LatestDataPoint, swap, "-", "swap"),
               SKYVANE_FIELD(LatestDataPoint, individualDisks, "-", "individualDisks"),
               SKYVANE_FIELD(LatestDataPoint, individualDevices, "-", "individualDevices"),
               SKYVANE_FIELD(LatestDataPoint, uptime, "-", "uptime"));

// A server without a data point that has CPU and disk readings is a NoRows error.
Result<LatestDataPoint> GetLatestDataPoint(DbMap& db, const Server& server);

Result<std::vector<Partition>> GetPartitions(DbMap& db, const Server& server);

// Devices with a capacity and at least one stored reading; power-on time and power cycles are
// the largest over all stored readings.
Result<std::vector<BlockDeviceWithPower>> GetBlockDevicesWithPower(DbMap& db, const Server& server);

}  // namespace skyvane::database
