#pragma once

// The hardware of a simulated server and the levels its measurements move around. Chosen once
// from the seed and the index, so a server keeps its hardware across restarts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/models_server.h"
#include "tools/satellite-sim/document.h"
#include "tools/satellite-sim/identity.h"

namespace skyvane::sim {

struct PartitionProfile {
  database::Partition partition;
  double usedFraction = 0;  // share in use at the start of a 30-day cycle
  double growthPerDay = 0;  // share added per day until the cycle starts again
};

struct DeviceProfile {
  database::BlockDevice device;
  bool reportsTemperature = false;
  int32_t idleTemperature = 0;  // thousandths of a degree Celsius
  uint64_t powerOnHours = 0;    // at the time of the last boot
  uint64_t powerCycles = 0;     // at the time of the last boot
};

struct Profile {
  CpuInfo cpu;
  uint64_t ram = 0;   // bytes
  uint64_t swap = 0;  // bytes
  database::OperatingSystem os;
  std::vector<NetworkInterface> interfaces;
  std::vector<PartitionProfile> partitions;
  std::vector<DeviceProfile> devices;
  bool docker = false;
  bool reportsCpuTemperature = false;
  double cpuLoad = 0;         // mean usage of a core, percent
  double ramLoad = 0;         // mean share of memory in use
  double phase = 0;           // radians; keeps servers from moving in step
  int64_t uptimeAtStart = 0;  // seconds
};

Profile DescribeMachine(std::string_view seed, const Identity& identity);

// Turns the machine into one that keeps crossing the control plane's alert thresholds: memory
// above 90 %, the root partition at 80 %, CPU cores near 88 % and every disk warmer than its
// warning limit.
void RunHot(Profile& profile);

}  // namespace skyvane::sim
