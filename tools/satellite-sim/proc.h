#pragma once

// Readers of the kernel's text files under /proc, for reporting the machine the simulator runs on.
// The parsers take the file's text, so they work on any snapshot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"
#include "tools/satellite-sim/document.h"

namespace skyvane::sim::proc {

Result<std::string> ReadFile(const std::string& path);

struct MemoryInfo {
  uint64_t total = 0;  // bytes
  uint64_t available = 0;
  uint64_t swapTotal = 0;
  uint64_t swapFree = 0;
};
MemoryInfo ParseMeminfo(std::string_view text);

// Vendor, model and one core per "processor" entry with its clock speed.
CpuInfo ParseCpuinfo(std::string_view text);

// Cumulative time of one core ("cpu0" ...), in clock ticks.
struct CoreTimes {
  std::string name;
  uint64_t busy = 0;
  uint64_t total = 0;
};
std::vector<CoreTimes> ParseStat(std::string_view text);

// Usage in percent between two samples of the same core; since boot when before is empty.
float CoreUsage(const CoreTimes& before, const CoreTimes& after);

// Mounted block devices (sources under /dev/), each device once, in mount order.
struct Mount {
  std::string device;  // "/dev/sda1"
  std::string mountpoint;
  std::string fileSystem;
};
std::vector<Mount> ParseMounts(std::string_view text);

// Seconds since boot, from /proc/uptime.
uint64_t ParseUptime(std::string_view text);

// NAME and VERSION (or VERSION_ID) of /etc/os-release.
database::OperatingSystem ParseOsRelease(std::string_view text);

}  // namespace skyvane::sim::proc
