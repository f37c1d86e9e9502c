#include "base/monitoring/adhoc.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/database/blockdevice.h"
#include "base/logging/logging.h"
#include "base/monitoring/thresholds.h"

namespace skyvane::monitoring {
namespace {

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void CheckRamAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint) {
  const auto usageQuota = UsageQuota(dataPoint.ramUsed, dataPoint.ramTotal);
  if (usageQuota && *usageQuota > CriticalQuota) {
    ramAlert(sink, *usageQuota * 100, dataPoint.serverId);
  }
}

void CheckSwapAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint) {
  const auto usageQuota = UsageQuota(dataPoint.swapUsed, dataPoint.swapTotal);
  if (usageQuota && *usageQuota > CriticalQuota) {
    swapAlert(sink, *usageQuota * 100, dataPoint.serverId);
  }
}

void CheckDiskAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint,
                    const database::DiskDataPoint& disk) {
  const std::string name = lowerCase(disk.partition);
  if (name == "overlay" || name == "ceph") return;
  const auto usageQuota = UsageQuota(disk.used, disk.total);
  if (!usageQuota) return;
  if (*usageQuota > CriticalQuota) {
    diskAlert(sink, *usageQuota * 100, dataPoint.serverId, disk.partition, SeverityCritical);
  } else if (*usageQuota > WarningQuota) {
    diskAlert(sink, *usageQuota * 100, dataPoint.serverId, disk.partition, SeverityWarning);
  }
}

void CheckBlockDeviceAdhoc(const AlertSink& sink, const database::DataPoint& dataPoint,
                           const database::BlockDeviceDataPoint& blockDevice) {
  auto device = database::GetBlockDeviceByName(sink.db, dataPoint.serverId, blockDevice.device);
  if (!device) {
    logging::Warn("Failed to find block device", {{"error", device.error()}});
    return;
  }
  if (!blockDevice.temperature) return;
  const int32_t temperature = *blockDevice.temperature;
  const float celsius = static_cast<float>(temperature) / 1000;
  if (device->criticalTemperature && temperature > *device->criticalTemperature) {
    blockDeviceAlert(sink, celsius, dataPoint.serverId, blockDevice.device, SeverityCritical);
    return;
  }
  if (device->warningTemperature && temperature > *device->warningTemperature) {
    blockDeviceAlert(sink, celsius, dataPoint.serverId, blockDevice.device, SeverityWarning);
  }
}

}  // namespace skyvane::monitoring
