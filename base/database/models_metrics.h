#pragma once

// The measurement time series: one data point per server and refresh, with its CPU, disk and
// block-device readings, and the alerts raised from them. The JSON form of a data point is the
// one the satellite sends in its system-information document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record/record.h"

namespace skyvane::database {

struct CpuDataPoint {
  float usage = 0;  // percent of one core
  std::string cpuId;
  std::string dataPointId;
  record::Time timestamp = record::ZeroTime;  // the point's, so a reading lies in its point's day
};
SKYVANE_RECORD(CpuDataPoint, SKYVANE_FIELD(CpuDataPoint, usage, "usage", "usage"),
               SKYVANE_FIELD(CpuDataPoint, cpuId, "cpu_id", "id"),
               SKYVANE_FIELD(CpuDataPoint, dataPointId, "data_point_id", "-"),
               SKYVANE_FIELD(CpuDataPoint, timestamp, "timestamp", "-"));

struct DiskDataPoint {
  uint64_t available = 0;
  uint64_t total = 0;
  uint64_t used = 0;
  std::string partition;
  std::string dataPointId;
  record::Time timestamp = record::ZeroTime;  // the point's
};
SKYVANE_RECORD(DiskDataPoint, SKYVANE_FIELD(DiskDataPoint, available, "available", "available"),
               SKYVANE_FIELD(DiskDataPoint, total, "total", "total"),
               SKYVANE_FIELD(DiskDataPoint, used, "used", "used"),
               SKYVANE_FIELD(DiskDataPoint, partition, "partition", "partition"),
               SKYVANE_FIELD(DiskDataPoint, dataPointId, "data_point_id", "-"),
               SKYVANE_FIELD(DiskDataPoint, timestamp, "timestamp", "-"));

struct BlockDeviceDataPoint {
  std::string device;
  std::optional<int32_t> temperature;  // thousandths of a degree Celsius
  uint64_t powerOnTime = 0;            // hours
  uint64_t powerCycleCount = 0;
  std::string dataPointId;
  record::Time timestamp = record::ZeroTime;  // the point's
};
SKYVANE_RECORD(
    BlockDeviceDataPoint, SKYVANE_FIELD(BlockDeviceDataPoint, device, "device", "device"),
    SKYVANE_FIELD(BlockDeviceDataPoint, temperature, "temperature", "temperature,omitempty"),
    SKYVANE_FIELD(BlockDeviceDataPoint, powerOnTime, "power_on_time", "powerOnTime"),
    SKYVANE_FIELD(BlockDeviceDataPoint, powerCycleCount, "power_cycle_count", "powerCycleCount"),
    SKYVANE_FIELD(BlockDeviceDataPoint, dataPointId, "data_point_id", "-"),
    SKYVANE_FIELD(BlockDeviceDataPoint, timestamp, "timestamp", "-"));

struct DataPoint {
  std::string id;  // UUID made by the control plane; the satellite sends none
  record::Time timestamp = record::ZeroTime;
  std::string serverId;
  uint64_t ramUsed = 0;
  uint64_t ramTotal = 0;
  uint64_t ramAvailable = 0;
  uint64_t swapUsed = 0;
  uint64_t swapTotal = 0;
  uint64_t swapAvailable = 0;
  float cpuTemperature = 0;  // degrees Celsius, 0 when unknown
  std::vector<CpuDataPoint> cpus;
  std::vector<DiskDataPoint> disks;
  std::vector<BlockDeviceDataPoint> blockDevices;
};
SKYVANE_RECORD(DataPoint, SKYVANE_FIELD(DataPoint, id, "id,primarykey", "-"),
               SKYVANE_FIELD(DataPoint, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(DataPoint, serverId, "server_id", "serverId"),
               SKYVANE_FIELD(DataPoint, ramUsed, "ram_used", "ramUsed"),
               SKYVANE_FIELD(DataPoint, ramTotal, "ram_total", "ramTotal"),
               SKYVANE_FIELD(DataPoint, ramAvailable, "ram_available", "ramAvailable"),
               SKYVANE_FIELD(DataPoint, swapUsed, "swap_used", "swapUsed"),
               SKYVANE_FIELD(DataPoint, swapTotal, "swap_total", "swapTotal"),
               SKYVANE_FIELD(DataPoint, swapAvailable, "swap_available", "swapAvailable"),
               SKYVANE_FIELD(DataPoint, cpuTemperature, "cpu_temperature", "cpuTemperature"),
               SKYVANE_FIELD(DataPoint, cpus, "-", "cpus"),
               SKYVANE_FIELD(DataPoint, disks, "-", "disks"),
               SKYVANE_FIELD(DataPoint, blockDevices, "-", "blockDevices"));

// A crossed threshold. Alerts have no key and outlive their server.
struct AlertEntry {
  record::Time timestamp = record::ZeroTime;
  std::string measurement;  // "cpu", "ram", "swap", "disk" or "block_device"
  float value = 0;
  std::string serverId;
  std::string severity;                   // "warning" or "critical"
  std::optional<std::string> identifier;  // partition or device name
};
SKYVANE_RECORD(AlertEntry, SKYVANE_FIELD(AlertEntry, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(AlertEntry, measurement, "measurement", "measurement"),
               SKYVANE_FIELD(AlertEntry, value, "value", "value"),
               SKYVANE_FIELD(AlertEntry, serverId, "server_id", "-"),
               SKYVANE_FIELD(AlertEntry, severity, "severity", "severity"),
               SKYVANE_FIELD(AlertEntry, identifier, "identifier", "identifier"));

}  // namespace skyvane::database
