#pragma once

// Threshold checks run on each measurement right after the refresh stored it. Every check gets
// the stored rows themselves; the alerts it raises go to `sink`.

#include "base/database/models_metrics.h"
#include "base/monitoring/messaging.h"

namespace skyvane::monitoring {

// Memory and swap usage of one data point: critical above 90 %.
void CheckRamAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint);
void CheckSwapAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint);

// Usage of one partition: warning above 75 %, critical above 90 %. Overlay and Ceph mounts are
// not checked.
void CheckDiskAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint,
                    const database::DiskDataPoint& disk);

// Temperature of one disk against the limits its stored block device reports.
void CheckBlockDeviceAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint,
                           const database::BlockDeviceDataPoint& blockDevice);

}  // namespace skyvane::monitoring
