#pragma once

// The answers of the analytics reads: the chart series of one server, its newest measurements
// and its one-day CPU average. Maps are JSON objects with their keys in ascending order.

#include <cstdint>
#include <map>
#include <string>

#include "lib/record/record.h"

namespace skyvane::database {

struct CpuDataPointData {
  record::Time timestamp = record::ZeroTime;
  float temperature = 0;  // degrees Celsius
  double avgAllCores = 0;
  std::map<std::string, double> individualCores;  // core id -> percent
};
SKYVANE_RECORD(CpuDataPointData,
               SKYVANE_FIELD(CpuDataPointData, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(CpuDataPointData, temperature, "temperature", "temperature"),
               SKYVANE_FIELD(CpuDataPointData, avgAllCores, "avg_all_cores", "avgAllCores"),
               SKYVANE_FIELD(CpuDataPointData, individualCores, "-", "individualCores"));

struct MemoryDataPointData {
  record::Time timestamp = record::ZeroTime;
  double ram = 0;   // percent
  double swap = 0;  // percent
};
SKYVANE_RECORD(MemoryDataPointData,
               SKYVANE_FIELD(MemoryDataPointData, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(MemoryDataPointData, ram, "avg_ram_usage", "ram"),
               SKYVANE_FIELD(MemoryDataPointData, swap, "avg_swap_usage", "swap"));

struct DiskDataPointData {
  record::Time timestamp = record::ZeroTime;
  std::map<std::string, double> individualDisks;  // partition -> percent used
};
SKYVANE_RECORD(DiskDataPointData,
               SKYVANE_FIELD(DiskDataPointData, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(DiskDataPointData, individualDisks, "-", "individualDisks"));

// Degrees Celsius; a limit the device does not report is 0.
struct TemperatureData {
  double current = 0;
  double warning = 0;
  double critical = 0;
};
SKYVANE_RECORD(TemperatureData, SKYVANE_FIELD(TemperatureData, current, "-", "current"),
               SKYVANE_FIELD(TemperatureData, warning, "-", "warning"),
               SKYVANE_FIELD(TemperatureData, critical, "-", "critical"));

struct BlockDeviceDataPointData {
  record::Time timestamp = record::ZeroTime;
  std::map<std::string, TemperatureData> individualDevices;
};
SKYVANE_RECORD(BlockDeviceDataPointData,
               SKYVANE_FIELD(BlockDeviceDataPointData, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(BlockDeviceDataPointData, individualDevices, "-",
                             "individualDevices"));

// The newest measurements of a server, for the mobile app.
struct LatestDataPoint {
  record::Time timestamp = record::ZeroTime;
  double cpu = 0;
  double ram = 0;
  double swap = 0;
  std::map<std::string, double> individualDisks;
  std::map<std::string, double> individualDevices;  // device -> degrees Celsius
  int64_t uptime = 0;                               // seconds, from the server row
};
SKYVANE_RECORD(LatestDataPoint, SKYVANE_FIELD(LatestDataPoint, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(LatestDataPoint, cpu, "cpu", "cpu"),
               SKYVANE_FIELD(LatestDataPoint, ram, "ram", "ram"),
               SKYVANE_FIELD(LatestDataPoint, swap, "swap", "swap"),
               SKYVANE_FIELD(LatestDataPoint, individualDisks, "-", "individualDisks"),
               SKYVANE_FIELD(LatestDataPoint, individualDevices, "-", "individualDevices"),
               SKYVANE_FIELD(LatestDataPoint, uptime, "-", "uptime"));

// The one-day CPU average of a server, when it reaches the alerting range.
struct CpuAvg {
  float usage = 0;
  std::string serverId;
};
SKYVANE_RECORD(CpuAvg, SKYVANE_FIELD(CpuAvg, usage, "usage", "usage"),
               SKYVANE_FIELD(CpuAvg, serverId, "server_id", "serverId"));

}  // namespace skyvane::database
