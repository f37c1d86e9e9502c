#pragma once

// The machine behind a satellite: simulated from a profile, or the real one the simulator runs
// on. Collect may be called from many connections at once.

#include "lib/record/record.h"
#include "tools/satellite-sim/document.h"

namespace skyvane::sim {

class Machine {
 public:
  virtual ~Machine() = default;

  // The system-information document with measurements taken at `now`.
  virtual SystemInformation Collect(record::Time now) = 0;
  virtual bool DockerAvailable() const = 0;
  // The machine restarts: its uptime begins again at `now`. False when it refuses.
  virtual bool Reboot(record::Time now) = 0;
};

}  // namespace skyvane::sim
