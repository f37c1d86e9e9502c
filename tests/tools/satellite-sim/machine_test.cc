// Simulated machines report plausible, slowly changing measurements and keep their identity;
// the /proc readers understand the kernel's formats.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>

#include "tools/satellite-sim/identity.h"
#include "tools/satellite-sim/proc.h"
#include "tools/satellite-sim/profile.h"
#include "tools/satellite-sim/simulated_machine.h"

namespace skyvane::sim {
namespace {

using std::chrono::minutes;

record::Time at(int64_t unixSeconds) { return record::Time(std::chrono::seconds(unixSeconds)); }

TEST(Identity, IsStableForASeedAndIndexAndDistinctAcrossTheFleet) {
  const Identity a = DeriveIdentity("seed", 41, "127.0.0.43", 7100);
  const Identity again = DeriveIdentity("seed", 41, "127.0.0.43", 7100);
  EXPECT_EQ(a.machineId, again.machineId);
  EXPECT_EQ(a.token, again.token);
  EXPECT_EQ(a.hostname, "sim-0042");
  EXPECT_EQ(a.machineId.size(), 32u);
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_NE(DeriveIdentity("other seed", 41, "", 0).token, a.token);

  std::set<std::string> ids, tokens;
  for (int i = 0; i < 2000; ++i) {
    const Identity id = DeriveIdentity("seed", i, "", 0);
    ids.insert(id.machineId);
    tokens.insert(id.token);
  }
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(tokens.size(), 2000u);
}

// Samples every ten minutes over two days, on several servers: every reading stays within its
// bounds and no reading jumps between neighbouring samples.
TEST(SimulatedMachine, MeasurementsStayPlausibleAndChangeSlowly) {
  const int64_t start = 1'750'000'000;
  for (int index = 0; index < 8; ++index) {
    const Identity id = DeriveIdentity("seed", index, "127.0.0.2", 7100);
    SimulatedMachine machine(id, DescribeMachine("seed", id), at(start));
    SystemInformation previous = machine.Collect(at(start));
    EXPECT_GE(previous.uptime, 3600u);
    for (int step = 1; step <= 288; ++step) {
      const int64_t now = start + step * 600;
      const SystemInformation info = machine.Collect(at(now));
      const database::DataPoint& p = info.dataPoint;
      EXPECT_EQ(info.uptime, previous.uptime + 600);
      EXPECT_EQ(p.ramUsed + p.ramAvailable, p.ramTotal);
      EXPECT_EQ(p.swapUsed + p.swapAvailable, p.swapTotal);
      EXPECT_LT(p.ramUsed, p.ramTotal);
      ASSERT_EQ(p.cpus.size(), previous.dataPoint.cpus.size());
      for (std::size_t c = 0; c < p.cpus.size(); ++c) {
        EXPECT_GE(p.cpus[c].usage, 0);
        EXPECT_LE(p.cpus[c].usage, 100);
        EXPECT_LT(std::abs(p.cpus[c].usage - previous.dataPoint.cpus[c].usage), 25)
            << "server " << index << " step " << step;
      }
      for (const auto& disk : p.disks) {
        EXPECT_EQ(disk.used + disk.available, disk.total);
        EXPECT_LE(disk.used, disk.total);
      }
      for (const auto& reading : p.blockDevices) {
        if (reading.temperature) {
          EXPECT_GT(*reading.temperature, 20000);
          EXPECT_LT(*reading.temperature, 60000);
        }
      }
      previous = info;
    }
  }
}

TEST(SimulatedMachine, RebootRestartsUptimeAndCountsAPowerCycle) {
  const Identity id = DeriveIdentity("seed", 0, "127.0.0.2", 7100);
  SimulatedMachine machine(id, DescribeMachine("seed", id), at(1'750'000'000));
  const SystemInformation before = machine.Collect(at(1'750'000'100));
  ASSERT_TRUE(machine.Reboot(at(1'750'000'200)));
  const SystemInformation after = machine.Collect(at(1'750'000'260));
  EXPECT_EQ(after.uptime, 60u);
  for (std::size_t i = 0; i < after.dataPoint.blockDevices.size(); ++i) {
    EXPECT_EQ(after.dataPoint.blockDevices[i].powerCycleCount,
              before.dataPoint.blockDevices[i].powerCycleCount + 1);
  }
}

TEST(Proc, ReadsMemoryProcessorsAndCoreUsage) {
  const proc::MemoryInfo memory = proc::ParseMeminfo(
      "MemTotal:       16318412 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n"
      "SwapTotal:       2097148 kB\nSwapFree:        2097000 kB\n");
  EXPECT_EQ(memory.total, 16318412ull * 1024);
  EXPECT_EQ(memory.available, 8000000ull * 1024);
  EXPECT_EQ(memory.swapFree, 2097000ull * 1024);

  const CpuInfo cpu = proc::ParseCpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R)\n"
      "cpu MHz\t\t: 2999.998\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\n"
      "model name\t: Intel(R) Xeon(R)\ncpu MHz\t\t: 1200.5\n");
  EXPECT_EQ(cpu.vendor, "GenuineIntel");
  EXPECT_EQ(cpu.coreCount, 2);
  ASSERT_EQ(cpu.cores.size(), 2u);
  EXPECT_EQ(cpu.cores[1].id, "cpu1");
  EXPECT_DOUBLE_EQ(cpu.cores[1].clockSpeed, 1200.5);

  // user nice system idle iowait irq softirq steal
  const auto before = proc::ParseStat("cpu  10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0 0 0\n");
  const auto after = proc::ParseStat("cpu0 40 0 20 120 20 0 0 0 0 0\nintr 5\n");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FLOAT_EQ(proc::CoreUsage(before[0], after[0]), 40.0f);  // 40 busy of 100 ticks
  EXPECT_FLOAT_EQ(proc::CoreUsage(after[0], before[0]), 0.0f);   // counters went backwards
}

TEST(Proc, ReadsDeviceMountsOnceWithEscapedBlanks) {
  const auto mounts = proc::ParseMounts(
      "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n/dev/sda1 /var/lib/docker ext4 rw 0 0\n");
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mountpoint, "/");
  EXPECT_EQ(mounts[1].mountpoint, "/mnt/my disk");
  EXPECT_EQ(mounts[1].fileSystem, "xfs");

  const auto os = proc::ParseOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(os.name, "Debian GNU/Linux");
  EXPECT_EQ(os.version, "12");
}

}  // namespace
}  // namespace skyvane::sim
