#pragma once

// Threshold checks run on each measurement right after the refresh stored it. Every check gets
// the stored rows themselves and runs in a task of its own; alerts it raises outlive the refresh.

#include "base/database/models_metrics.h"

namespace skyvane::monitoring {

// Memory and swap usage of one data point.
void CheckRamAdhoc(const database::DataPoint& dataPoint);
void CheckSwapAdhoc(const database::DataPoint& dataPoint);

// Usage of one partition.
void CheckDiskAdhoc(const database::DataPoint& dataPoint, const database::DiskDataPoint& disk);

// Temperature of one disk against the limits its block device reports.
void CheckBlockDeviceAdhoc(const database::DataPoint& dataPoint,
                           const database::BlockDeviceDataPoint& blockDevice);

}  // namespace skyvane::monitoring
