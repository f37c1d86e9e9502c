#pragma once

// The system-information document a satellite answers with. Members the answer lacks keep
// their empty values and unknown members are ignored, so older satellites that send only part
// of it are still understood. Partitions, block devices, the operating system and the data point
// arrive in the JSON form of their stored records.

#include <cstdint>
#include <string>
#include <vector>

#include "base/database/models_metrics.h"
#include "base/database/models_server.h"
#include "lib/record/record.h"

namespace skyvane::background {

struct cpuCore {
  double clockSpeed = 0;  // MHz
  std::string id;         // the core's name
};
SKYVANE_RECORD(cpuCore, SKYVANE_FIELD(cpuCore, clockSpeed, "-", "clockSpeed"),
               SKYVANE_FIELD(cpuCore, id, "-", "id"));

struct cpu {
  std::string vendor;
  std::string model;
  std::string architecture;
  int32_t coreCount = 0;
  std::vector<cpuCore> cores;
};
SKYVANE_RECORD(cpu, SKYVANE_FIELD(cpu, vendor, "-", "vendor"),
               SKYVANE_FIELD(cpu, model, "-", "model"),
               SKYVANE_FIELD(cpu, architecture, "-", "architecture"),
               SKYVANE_FIELD(cpu, coreCount, "-", "coreCount"),
               SKYVANE_FIELD(cpu, cores, "-", "cores"));

struct ifface {
  std::vector<std::string> addresses;  // textual addresses, IPv6 ones contain a colon
  std::string mac;
  std::string name;
};
SKYVANE_RECORD(ifface, SKYVANE_FIELD(ifface, addresses, "-", "addresses"),
               SKYVANE_FIELD(ifface, mac, "-", "mac"), SKYVANE_FIELD(ifface, name, "-", "name"));

struct systemInformation {
  std::string machineId;
  std::string hoster;  // stored at enrolment, not by the refresh
  std::string hostname;
  uint64_t ram = 0;     // bytes
  uint64_t uptime = 0;  // seconds since boot
  background::cpu cpu;
  database::OperatingSystem os;
  std::vector<ifface> interfaces;
  std::vector<database::Partition> partitions;
  std::vector<database::BlockDevice> blockDevices;
  database::DataPoint dataPoint;
};
SKYVANE_RECORD(systemInformation, SKYVANE_FIELD(systemInformation, machineId, "-", "machineId"),
               SKYVANE_FIELD(systemInformation, hoster, "-", "hoster"),
               SKYVANE_FIELD(systemInformation, hostname, "-", "hostname"),
               SKYVANE_FIELD(systemInformation, ram, "-", "ram"),
               SKYVANE_FIELD(systemInformation, uptime, "-", "uptime"),
               SKYVANE_FIELD(systemInformation, cpu, "-", "cpu"),
               SKYVANE_FIELD(systemInformation, os, "-", "os"),
               SKYVANE_FIELD(systemInformation, interfaces, "-", "interfaces"),
               SKYVANE_FIELD(systemInformation, partitions, "-", "partitions"),
               SKYVANE_FIELD(systemInformation, blockDevices, "-", "blockDevices"),
               SKYVANE_FIELD(systemInformation, dataPoint, "-", "dataPoint"));

}  // namespace skyvane::background
