#pragma once

// The UFW firewall of a simulated server: whether it is on and the rules it applies. The control
// plane switches it and replaces its rules over the protocol; the satellite also pulls its
// configuration over HTTP after enrolment.

#include <mutex>
#include <string_view>
#include <vector>

#include "base/api/satellite/firewall_configuration.h"
#include "lib/error/error.h"

namespace skyvane::sim {

using FirewallRule = api::satellite::FirewallConfigurationRule;

class Firewall {
 public:
  void Enable();
  void Disable();
  // FIREWALL UPDATE: the payload's rules replace the current ones and the firewall is on as the
  // payload says. A payload that is not a rule list changes nothing.
  Status Replace(std::string_view payload);
  // A pulled configuration; a rule listed twice (a copy and its global rule) is applied once.
  void Apply(const api::satellite::FirewallConfiguration& configuration);

  bool Enabled() const;
  std::vector<FirewallRule> Rules() const;

 private:
  mutable std::mutex mu_;
  bool enabled_ = false;
  std::vector<FirewallRule> rules_;
};

}  // namespace skyvane::sim
