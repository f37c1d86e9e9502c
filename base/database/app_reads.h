#pragma once

// What the mobile app reads about one server beyond the inventory records and the measurement
// series: its block devices with their power counters. The newest data point and the partitions
// come from the measurement and device stores.

#include <map>
#include <string>
#include <vector>

#include "base/database/blockdevice.h"
#include "base/database/datapoints.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// Devices with a capacity and at least one stored reading; power-on time and power cycles are
// the largest over all stored readings.
Result<std::vector<BlockDeviceWithPower>> GetBlockDevicesWithPower(DbMap& db, const Server& server);

}  // namespace skyvane::database
