#include "base/monitoring/adhoc.h"

namespace skyvane::monitoring {

// The thresholds and alert writers are not in place yet: every check raises nothing.

void CheckRamAdhoc(const database::DataPoint& /*dataPoint*/) {}

void CheckSwapAdhoc(const database::DataPoint& /*dataPoint*/) {}

void CheckDiskAdhoc(const database::DataPoint& /*dataPoint*/,
                    const database::DiskDataPoint& /*disk*/) {}

void CheckBlockDeviceAdhoc(const database::DataPoint& /*dataPoint*/,
                           const database::BlockDeviceDataPoint& /*blockDevice*/) {}

}  // namespace skyvane::monitoring
