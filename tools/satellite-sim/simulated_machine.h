#pragma once

// A server that exists only as a profile. Its measurements are smooth functions of the clock
// (slow waves plus a little noise that changes once a minute), so they change slowly, look
// alive on a chart, and need no lock when many connections ask at once.

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/satellite-sim/identity.h"
#include "tools/satellite-sim/machine.h"
#include "tools/satellite-sim/profile.h"

namespace skyvane::sim {

class SimulatedMachine : public Machine {
 public:
  SimulatedMachine(Identity identity, Profile profile, record::Time start);

  SystemInformation Collect(record::Time now) override;
  bool DockerAvailable() const override { return profile_.docker; }
  bool Reboot(record::Time now) override;

  // The measurements alone, as the document carries them.
  database::DataPoint Measure(record::Time now) const;

 private:
  double wave(double seconds, double period, double shift) const;
  double noise(uint64_t salt, double seconds) const;
  uint64_t uptime(record::Time now) const;

  const Identity identity_;
  const Profile profile_;
  const uint64_t noiseKey_;
  std::atomic<int64_t> bootSeconds_;  // Unix time of the last boot
  std::atomic<uint64_t> reboots_{0};
};

}  // namespace skyvane::sim
