/*
 * Reports the machine the simulator runs on, as SystemInformation with one data point. Collect
 * reads /proc, /etc and /sys through the proc parsers and uses system calls for the host name,
 * architecture, interfaces and filesystem usage. A source that cannot be read gives empty or zero
 * values, not an error. The only state is the previous /proc/stat sample, guarded by mu_, so the
 * first Collect reports CPU usage since boot and each later one reports usage since the call
 * before.
 */
#include "tools/satellite-sim/real_machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

namespace skyvane::sim {
namespace {

// A file that cannot be read gives an empty string; trailing whitespace, including the newline
// sysfs files end with, is stripped.
std::string readTrimmed(const std::string& path) {
  Result<std::string> text = proc::ReadFile(path);
  if (!text) return {};
  std::string value = std::move(*text);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

std::string hostName() {
  // The buffer is zero-filled and one byte is held back, so the name stays terminated even when
  // gethostname truncates it.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

std::string architecture() {
  utsname uts{};
  return uname(&uts) == 0 ? uts.machine : "";
}

std::vector<NetworkInterface> interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<std::string, NetworkInterface> byName;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs gives one entry per address, so the map merges entries of one interface and sorts
    // the output by name. The entry is created before the null check, so an interface without
    // addresses is still listed.
    NetworkInterface& iface = byName[it->ifa_name];
    iface.name = it->ifa_name;
    if (it->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = it->ifa_addr->sa_family;
    const void* raw = nullptr;
    if (family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr;
    if (family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    // Only IPv4 and IPv6 addresses are kept; other families, such as link-layer entries, are
    // skipped.
    if (raw != nullptr && inet_ntop(family, raw, text, sizeof(text)) != nullptr) {
      iface.addresses.emplace_back(text);
    }
  }
  // Names and addresses were already copied into strings, so freeing the list leaves none of them
  // dangling.
  freeifaddrs(list);
  std::vector<NetworkInterface> out;
  for (auto& [name, iface] : byName) {
    // The MAC comes from sysfs and stays empty when that file is missing.
    iface.mac = readTrimmed("/sys/class/net/" + name + "/address");
    out.push_back(std::move(iface));
  }
  return out;
}

struct Usage {
  uint64_t total = 0, available = 0, used = 0;
};

bool usageOf(const std::string& mountpoint, Usage& usage) {
  struct statvfs fs {};
  if (statvfs(mountpoint.c_str(), &fs) != 0) return false;
  usage.total = uint64_t{fs.f_blocks} * fs.f_frsize;
  usage.available = uint64_t{fs.f_bavail} * fs.f_frsize;
  // Used counts blocks reserved for root, while available excludes them, so used plus available
  // can be less than total.
  usage.used = usage.total - uint64_t{fs.f_bfree} * fs.f_frsize;
  return true;
}

void addPartitions(SystemInformation& info) {
  Result<std::string> mounts = proc::ReadFile("/proc/mounts");
  if (!mounts) return;
  for (const proc::Mount& mount : proc::ParseMounts(*mounts)) {
    Usage usage;
    // A mount point that statvfs cannot read is left out of both lists.
    if (!usageOf(mount.mountpoint, usage)) continue;
    database::Partition partition;
    // "/dev/sda1" becomes "sda1", the name shared by the partition and its disk reading.
    partition.name = std::filesystem::path(mount.device).filename().string();
    partition.size = static_cast<int64_t>(usage.total);
    partition.fileSystem = mount.fileSystem;
    partition.mountpoint = mount.mountpoint;
    info.partitions.push_back(partition);
    info.dataPoint.disks.push_back({usage.available, usage.total, usage.used, partition.name, ""});
  }
}

// Disks from /sys/block, leaving out loop, RAM and device-mapper devices.
void addBlockDevices(SystemInformation& info) {
  std::error_code ec;
  // The error_code overload leaves the loop empty when /sys/block is missing, instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram") ||
        name.starts_with("dm-")) {
      continue;
    }
    database::BlockDevice device;
    device.name = name;
    // The size file counts 512-byte sectors: 1953525168 sectors make 1000204886016 bytes. An empty
    // or missing file gives 0.
    device.capacity = std::strtoull(readTrimmed(entry.path() / "size").c_str(), nullptr, 10) * 512;
    if (std::string model = readTrimmed(entry.path() / "device" / "model"); !model.empty()) {
      device.model = model;
    }
    const std::string rotational = readTrimmed(entry.path() / "queue" / "rotational");
    // A missing rotational file leaves the drive type unset.
    if (!rotational.empty()) device.driveType = rotational == "1" ? "HDD" : "SSD";
    info.blockDevices.push_back(device);
    database::BlockDeviceDataPoint reading;
    reading.device = name;  // no S.M.A.R.T. access: temperature and counters stay unknown
    info.dataPoint.blockDevices.push_back(reading);
  }
}

}  // namespace

std::string HostMachineId() {
  std::string id = readTrimmed("/etc/machine-id");
  // Only 32 hexadecimal characters count as a machine id; anything else gives an empty string.
  const bool valid = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c));
                     });
  return valid ? id : "";
}

RealMachine::RealMachine(Identity identity) : identity_(std::move(identity)) {}

bool RealMachine::DockerAvailable() const { return access("/var/run/docker.sock", F_OK) == 0; }

// /proc/stat is read outside the lock, which covers only comparing with and replacing previous_. A
// failed read returns nothing and keeps the old sample.
std::vector<database::CpuDataPoint> RealMachine::cpuUsage() {
  Result<std::string> stat = proc::ReadFile("/proc/stat");
  if (!stat) return {};
  std::vector<proc::CoreTimes> now = proc::ParseStat(*stat);
  std::lock_guard lock(mu_);
  std::vector<database::CpuDataPoint> usage;
  for (const proc::CoreTimes& core : now) {
    auto before = std::find_if(previous_.begin(), previous_.end(),
                               [&](const proc::CoreTimes& c) { return c.name == core.name; });
    // A core absent from the last sample is compared with zero counters, which gives its usage
    // since boot.
    usage.push_back({proc::CoreUsage(before == previous_.end() ? proc::CoreTimes{} : *before, core),
                     core.name, ""});
  }
  // Cores that vanished from /proc/stat drop out of the baseline.
  previous_ = std::move(now);
  return usage;
}

SystemInformation RealMachine::Collect(record::Time now) {
  SystemInformation info;
  info.machineId = identity_.machineId;
  info.hoster = identity_.hoster;
  info.hostname = hostName();
  const proc::MemoryInfo memory =
      proc::ParseMeminfo(proc::ReadFile("/proc/meminfo").value_or(std::string()));
  info.ram = memory.total;
  info.uptime = proc::ParseUptime(proc::ReadFile("/proc/uptime").value_or(std::string()));
  info.cpu = proc::ParseCpuinfo(proc::ReadFile("/proc/cpuinfo").value_or(std::string()));
  info.cpu.architecture = architecture();
  info.os = proc::ParseOsRelease(proc::ReadFile("/etc/os-release").value_or(std::string()));
  info.interfaces = interfaces();

  database::DataPoint& point = info.dataPoint;
  point.timestamp = now;
  point.serverId = identity_.machineId;
  point.ramTotal = memory.total;
  point.ramAvailable = memory.available;
  // Clamping keeps used at zero instead of wrapping around when available exceeds total.
  point.ramUsed = memory.total - std::min(memory.total, memory.available);
  point.swapTotal = memory.swapTotal;
  point.swapAvailable = memory.swapFree;
  point.swapUsed = memory.swapTotal - std::min(memory.swapTotal, memory.swapFree);
  // Each Collect moves the CPU baseline forward, so calling cpuUsage anywhere else would shorten
  // the next interval.
  point.cpus = cpuUsage();
  addPartitions(info);
  addBlockDevices(info);
  return info;
}

}  // namespace skyvane::sim
