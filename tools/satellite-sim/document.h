#pragma once

// The system-information document a satellite answers to SYSINFO LIST. Operating system,
// partitions, block devices and the data point travel in the JSON form of their stored records;
// the processor and the network interfaces have a wire form of their own.

#include <cstdint>
#include <string>
#include <vector>

#include "base/database/models_metrics.h"
#include "base/database/models_server.h"
#include "lib/record/record.h"

namespace skyvane::sim {

struct CoreInfo {
  double clockSpeed = 0;  // MHz
  std::string id;         // the core's name
};
SKYVANE_RECORD(CoreInfo, SKYVANE_FIELD(CoreInfo, clockSpeed, "-", "clockSpeed"),
               SKYVANE_FIELD(CoreInfo, id, "-", "id"));

struct CpuInfo {
  std::string vendor;
  std::string model;
  std::string architecture;
  int64_t coreCount = 0;
  std::vector<CoreInfo> cores;
};
SKYVANE_RECORD(CpuInfo, SKYVANE_FIELD(CpuInfo, vendor, "-", "vendor"),
               SKYVANE_FIELD(CpuInfo, model, "-", "model"),
               SKYVANE_FIELD(CpuInfo, architecture, "-", "architecture"),
               SKYVANE_FIELD(CpuInfo, coreCount, "-", "coreCount"),
               SKYVANE_FIELD(CpuInfo, cores, "-", "cores"));

struct NetworkInterface {
  std::vector<std::string> addresses;  // in a form PostgreSQL's inet type accepts
  std::string mac;
  std::string name;
};
SKYVANE_RECORD(NetworkInterface, SKYVANE_FIELD(NetworkInterface, addresses, "-", "addresses"),
               SKYVANE_FIELD(NetworkInterface, mac, "-", "mac"),
               SKYVANE_FIELD(NetworkInterface, name, "-", "name"));

struct SystemInformation {
  std::string machineId;
  std::string hoster;
  std::string hostname;
  uint64_t ram = 0;     // bytes
  uint64_t uptime = 0;  // seconds since boot
  CpuInfo cpu;
  database::OperatingSystem os;
  std::vector<NetworkInterface> interfaces;
  std::vector<database::Partition> partitions;
  std::vector<database::BlockDevice> blockDevices;
  database::DataPoint dataPoint;
};
SKYVANE_RECORD(SystemInformation, SKYVANE_FIELD(SystemInformation, machineId, "-", "machineId"),
               SKYVANE_FIELD(SystemInformation, hoster, "-", "hoster"),
               SKYVANE_FIELD(SystemInformation, hostname, "-", "hostname"),
               SKYVANE_FIELD(SystemInformation, ram, "-", "ram"),
               SKYVANE_FIELD(SystemInformation, uptime, "-", "uptime"),
               SKYVANE_FIELD(SystemInformation, cpu, "-", "cpu"),
               SKYVANE_FIELD(SystemInformation, os, "-", "os"),
               SKYVANE_FIELD(SystemInformation, interfaces, "-", "interfaces"),
               SKYVANE_FIELD(SystemInformation, partitions, "-", "partitions"),
               SKYVANE_FIELD(SystemInformation, blockDevices, "-", "blockDevices"),
               SKYVANE_FIELD(SystemInformation, dataPoint, "-", "dataPoint"));

// One line of a streamed package operation.
struct StreamedLogMessage {
  record::Time timestamp = record::ZeroTime;
  std::string message;
};
SKYVANE_RECORD(StreamedLogMessage, SKYVANE_FIELD(StreamedLogMessage, timestamp, "-", "timestamp"),
               SKYVANE_FIELD(StreamedLogMessage, message, "-", "message"));

}  // namespace skyvane::sim
