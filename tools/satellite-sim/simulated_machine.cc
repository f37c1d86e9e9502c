#include "tools/satellite-sim/simulated_machine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace skyvane::sim {
namespace {

int64_t unixSeconds(record::Time time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

uint64_t mix(uint64_t x) {  // SplitMix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t share(uint64_t total, double fraction) {
  return static_cast<uint64_t>(static_cast<double>(total) * std::clamp(fraction, 0.0, 1.0));
}

constexpr double Hour = 3600;
constexpr double Day = 86400;

}  // namespace

SimulatedMachine::SimulatedMachine(Identity identity, Profile profile, record::Time start)
    : identity_(std::move(identity)),
      profile_(std::move(profile)),
      noiseKey_(mix(std::hash<std::string>{}(identity_.machineId))),
      bootSeconds_(unixSeconds(start) - profile_.uptimeAtStart) {}

double SimulatedMachine::wave(double seconds, double period, double shift) const {
  return std::sin(2 * std::numbers::pi * seconds / period + profile_.phase + shift);
}

// A value in [-1, 1] that holds for one minute.
double SimulatedMachine::noise(uint64_t salt, double seconds) const {
  const uint64_t minute = static_cast<uint64_t>(seconds / 60);
  const uint64_t bits = mix(noiseKey_ ^ mix(salt) ^ mix(minute));
  return static_cast<double>(bits % 20001) / 10000.0 - 1.0;
}

uint64_t SimulatedMachine::uptime(record::Time now) const {
  return static_cast<uint64_t>(std::max<int64_t>(0, unixSeconds(now) - bootSeconds_.load()));
}

database::DataPoint SimulatedMachine::Measure(record::Time now) const {
  const double t = static_cast<double>(unixSeconds(now));
  database::DataPoint point;
  point.timestamp = now;
  point.serverId = identity_.machineId;

  double usageSum = 0;
  for (std::size_t core = 0; core < profile_.cpu.cores.size(); ++core) {
    const double usage =
        std::clamp(profile_.cpuLoad + 15 * wave(t, 2 * Hour, 0.4 * core) + 3 * noise(100 + core, t),
                   0.0, 100.0);
    usageSum += usage;
    point.cpus.push_back(
        {static_cast<float>(std::round(usage * 10) / 10), profile_.cpu.cores[core].id, ""});
  }
  if (profile_.reportsCpuTemperature && !point.cpus.empty()) {
    point.cpuTemperature = static_cast<float>(
        std::round(35 + 0.35 * usageSum / static_cast<double>(point.cpus.size()) + noise(1, t)));
  }

  point.ramTotal = profile_.ram;
  point.ramUsed =
      share(profile_.ram, profile_.ramLoad + 0.08 * wave(t, 6 * Hour, 1) + 0.02 * noise(2, t));
  point.ramAvailable = point.ramTotal - point.ramUsed;
  point.swapTotal = profile_.swap;
  point.swapUsed = share(profile_.swap, 0.06 + 0.05 * wave(t, 12 * Hour, 2));
  point.swapAvailable = point.swapTotal - point.swapUsed;

  // Disks fill up over a 30-day cycle, as if old data were cleared once a month.
  const double cycleDays = std::fmod(t / Day + 7 * profile_.phase, 30);
  for (const PartitionProfile& p : profile_.partitions) {
    const uint64_t total = static_cast<uint64_t>(p.partition.size);
    const uint64_t used = share(total, std::min(0.97, p.usedFraction + p.growthPerDay * cycleDays));
    point.disks.push_back({total - used, total, used, p.partition.name, ""});
  }

  const uint64_t hoursSinceBoot = uptime(now) / 3600;
  for (std::size_t i = 0; i < profile_.devices.size(); ++i) {
    const DeviceProfile& device = profile_.devices[i];
    database::BlockDeviceDataPoint reading;
    reading.device = device.device.name;
    if (device.reportsTemperature) {
      reading.temperature = static_cast<int32_t>(
          device.idleTemperature + 4000 * wave(t, Hour, 0.3 * i) + 800 * noise(200 + i, t));
    }
    reading.powerOnTime = device.powerOnHours + hoursSinceBoot;
    reading.powerCycleCount = device.powerCycles + reboots_.load();
    point.blockDevices.push_back(std::move(reading));
  }
  return point;
}

SystemInformation SimulatedMachine::Collect(record::Time now) {
  SystemInformation info;
  info.machineId = identity_.machineId;
  info.hoster = identity_.hoster;
  info.hostname = identity_.hostname;
  info.ram = profile_.ram;
  info.uptime = uptime(now);
  info.cpu = profile_.cpu;
  info.os = profile_.os;
  info.interfaces = profile_.interfaces;
  for (const PartitionProfile& p : profile_.partitions) info.partitions.push_back(p.partition);
  for (const DeviceProfile& d : profile_.devices) info.blockDevices.push_back(d.device);
  info.dataPoint = Measure(now);
  return info;
}

bool SimulatedMachine::Reboot(record::Time now) {
  bootSeconds_.store(unixSeconds(now));
  reboots_.fetch_add(1);
  return true;
}

}  // namespace skyvane::sim
