/*
 * Picks the hardware, operating system, disks and load levels of one simulated server. Every draw
 * goes through Choices, which passes the seed, the server index and a purpose label to
 * DeriveNumber and keeps no other state, so a value depends on its label and not on the order of
 * the draws. DescribeMachine builds the whole Profile, and branches into a virtual or a dedicated
 * disk layout. RunHot edits an existing Profile in place, so it is meant to run on the result of
 * DescribeMachine.
 */
#include "tools/satellite-sim/profile.h"

#include <fmt/format.h>

#include <array>
#include <numbers>

namespace skyvane::sim {
namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;

struct CpuModel {
  std::string_view vendor;
  std::string_view model;
  double mhz;
};
constexpr std::array<CpuModel, 4> CpuModels = {{
    {"GenuineIntel", "Intel(R) Xeon(R) Gold 6248R CPU @ 3.00GHz", 3000},
    {"AuthenticAMD", "AMD EPYC 7702P 64-Core Processor", 2000},
    {"AuthenticAMD", "AMD Ryzen 9 5950X 16-Core Processor", 3400},
    {"GenuineIntel", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 3200},
}};
// Counts of cores; RamSizes below are in GiB.
constexpr std::array<int, 4> CoreCounts = {2, 4, 8, 16};
constexpr std::array<uint64_t, 6> RamSizes = {2, 4, 8, 16, 32, 64};

struct OsRelease {
  std::string_view name;
  std::string_view version;
};
constexpr std::array<OsRelease, 3> OsReleases = {{
    {"Debian GNU/Linux", "12 (bookworm)"},
    {"Ubuntu", "22.04.4 LTS (Jammy Jellyfish)"},
    {"Ubuntu", "24.04 LTS (Noble Numbat)"},
}};

// A stream of choices drawn from one server's seed.
class Choices {
 public:
  // Keeps the seed as a view, so the seed's storage must outlive this object, as it does within
  // DescribeMachine.
  Choices(std::string_view seed, int index) : seed_(seed), index_(index) {}
  // No counter advances between calls, so two calls with the same purpose hand DeriveNumber
  // identical arguments.
  uint64_t Next(std::string_view purpose) { return DeriveNumber(seed_, index_, purpose); }
  template <class Array>
  const auto& Pick(std::string_view purpose, const Array& options) {
    return options[Next(purpose) % options.size()];
  }
  // A fraction in [low, high).
  double Between(std::string_view purpose, double low, double high) {
    // Uses 10000 steps, so high is never reached. For ("cpu-load", 3, 55) with Next % 10000 ==
    // 5000, the result is 3 + 52 * 0.5 = 29.
    return low + (high - low) * static_cast<double>(Next(purpose) % 10000) / 10000.0;
  }

 private:
  std::string_view seed_;
  int index_;
};

CpuInfo describeCpu(Choices& choices) {
  const CpuModel& model = choices.Pick("cpu-model", CpuModels);
  // The clock speed starts at 0 and the core count is set on the next line; every core then gets
  // the model's nominal clock.
  CpuInfo cpu{std::string(model.vendor), std::string(model.model), "x86_64", 0, {}};
  cpu.coreCount = choices.Pick("cpu-cores", CoreCounts);
  for (int core = 0; core < cpu.coreCount; ++core) {
    cpu.cores.push_back({model.mhz, fmt::format("cpu{}", core)});
  }
  return cpu;
}

std::vector<NetworkInterface> describeInterfaces(const Identity& identity) {
  const int n = identity.index + 2;
  const std::string mac =
      fmt::format("52:54:00:{:02x}:{:02x}:{:02x}", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
  return {
      {{"127.0.0.1", "::1"}, "00:00:00:00:00:00", "lo"},
      {{fmt::format("10.{}.{}.{}", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff),
        fmt::format("fd00::{:x}", n)},
       mac,
       "eth0"},
  };
}

database::Partition partition(std::string name, uint64_t size, std::string fileSystem,
                              std::string mountpoint) {
  database::Partition p;
  p.name = std::move(name);
  p.size = static_cast<int64_t>(size);
  p.fileSystem = std::move(fileSystem);
  p.mountpoint = std::move(mountpoint);
  return p;
}

// A cloud server: one virtual disk without S.M.A.R.T. data.
void describeVirtualDisks(Choices& choices, Profile& profile) {
  // Disk sizes run from 20 to 160 GiB in steps of 20, and the root partition is one GiB smaller
  // than the disk.
  const uint64_t size = uint64_t{20 + 20 * (choices.Next("disk-size") % 8)} * GiB;
  profile.partitions.push_back({partition("vda1", size - GiB, "ext4", "/"),
                                choices.Between("disk-used", 0.15, 0.6),
                                choices.Between("disk-growth", 0.0005, 0.008)});
  DeviceProfile device;
  device.device.name = "vda";
  device.device.capacity = size;
  profile.devices.push_back(device);
}

// A dedicated server: two NVMe drives with temperatures and power counters.
void describeDedicatedDisks(Choices& choices, const Identity& identity, Profile& profile) {
  // The multiplication binds before the shift, so sizes are 512, 1024 or 2048 GiB.
  const uint64_t size = uint64_t{512} * GiB << (choices.Next("disk-size") % 3);
  // The EFI partition takes half a GiB, is 1 % used and never grows.
  profile.partitions.push_back({partition("nvme0n1p1", GiB / 2, "vfat", "/boot/efi"), 0.01, 0});
  profile.partitions.push_back({partition("nvme0n1p2", size - GiB, "ext4", "/"),
                                choices.Between("disk-used", 0.1, 0.5),
                                choices.Between("disk-growth", 0.0005, 0.006)});
  profile.partitions.push_back({partition("nvme1n1p1", size, "xfs", "/data"),
                                choices.Between("data-used", 0.2, 0.7),
                                choices.Between("data-growth", 0.001, 0.01)});
  for (int drive = 0; drive < 2; ++drive) {
    DeviceProfile device;
    database::BlockDevice& d = device.device;
    d.name = fmt::format("nvme{}n1", drive);
    d.family = "Samsung based SSDs";
    d.model = "SAMSUNG MZVL2512HCJQ-00B00";
    // Drive 0 takes machine-id characters 0 to 9 and drive 1 takes characters 8 to 17, so the two
    // serials overlap in two characters.
    d.serialNumber = fmt::format("S6{}", identity.machineId.substr(drive * 8, 10));
    d.smartStatus = true;
    d.capacity = size;
    d.driveType = "NVMe";
    // Thousandths of a degree, so 70 °C warning and 80 °C critical.
    d.warningTemperature = 70000;
    d.criticalTemperature = 80000;
    device.reportsTemperature = true;
    // A draw of 38.5 becomes 38500, that is 38.5 °C.
    device.idleTemperature =
        static_cast<int32_t>(choices.Between("drive-temperature", 32, 45) * 1000);
    device.powerOnHours = choices.Next("power-on-hours") % 30000;
    device.powerCycles = 5 + choices.Next("power-cycles") % 60;
    profile.devices.push_back(device);
  }
}

}  // namespace

Profile DescribeMachine(std::string_view seed, const Identity& identity) {
  Choices choices(seed, identity.index);
  Profile profile;
  profile.cpu = describeCpu(choices);
  profile.ram = choices.Pick("ram", RamSizes) * GiB;
  // A third of the draws (Next % 3 == 0) give no swap, the rest 2 GiB.
  profile.swap = choices.Next("swap") % 3 == 0 ? 0 : 2 * GiB;
  const OsRelease& os = choices.Pick("os", OsReleases);
  profile.os.name = std::string(os.name);
  profile.os.version = std::string(os.version);
  profile.interfaces = describeInterfaces(identity);
  const bool dedicated = choices.Next("dedicated") % 2 == 0;
  if (dedicated) {
    describeDedicatedDisks(choices, identity, profile);
  } else {
    describeVirtualDisks(choices, profile);
  }
  // Only dedicated servers report a CPU temperature.
  profile.reportsCpuTemperature = dedicated;
  profile.docker = choices.Next("docker") % 3 != 0;
  profile.cpuLoad = choices.Between("cpu-load", 3, 55);
  profile.ramLoad = choices.Between("ram-load", 0.2, 0.75);
  profile.phase = choices.Between("phase", 0, 2 * std::numbers::pi);
  // At least one hour, and below one hour plus 90 days.
  profile.uptimeAtStart = static_cast<int64_t>(3600 + choices.Next("uptime") % (90 * 86400));
  return profile;
}

void RunHot(Profile& profile) {
  profile.cpuLoad = 88;
  profile.ramLoad = 0.97;
  for (PartitionProfile& p : profile.partitions) {
    // Only the root partition changes; zero growth holds it at 80 % instead of climbing through
    // the 30-day cycle.
    if (p.partition.mountpoint != "/") continue;
    p.usedFraction = 0.8;
    p.growthPerDay = 0;
  }
  for (DeviceProfile& d : profile.devices) {
    // Virtual disks carry no limits, so they get 60 °C and 70 °C; the NVMe drives keep 70 °C and
    // 80 °C.
    if (!d.device.warningTemperature) d.device.warningTemperature = 60000;
    if (!d.device.criticalTemperature) d.device.criticalTemperature = 70000;
    // Five degrees above the limit, less than the five-degree swing of the readings.
    d.reportsTemperature = true;
    // This gives 65 °C for a virtual disk and 75 °C for an NVMe drive, and also switches
    // temperature reporting on for virtual disks.
    d.idleTemperature = *d.device.warningTemperature + 5000;
  }
}

}  // namespace skyvane::sim
