#pragma once

// The machine the simulator runs on, read from /proc, /sys and the network interface list, for
// a demo fleet of one that shows real numbers.

#include <mutex>
#include <string>
#include <vector>

#include "tools/satellite-sim/identity.h"
#include "tools/satellite-sim/machine.h"
#include "tools/satellite-sim/proc.h"

namespace skyvane::sim {

class RealMachine : public Machine {
 public:
  explicit RealMachine(Identity identity);

  SystemInformation Collect(record::Time now) override;
  bool DockerAvailable() const override;
  // Never restarts the host it runs on.
  bool Reboot(record::Time) override { return false; }

 private:
  // CPU usage per core since the previous document (since boot for the first one).
  std::vector<database::CpuDataPoint> cpuUsage();

  const Identity identity_;
  std::mutex mu_;
  std::vector<proc::CoreTimes> previous_;
};

// The contents of /etc/machine-id when it holds one, else an empty text.
std::string HostMachineId();

}  // namespace skyvane::sim
