#pragma once

// The firewall configuration a satellite pulls; the simulator reads the same type.

#include <string>
#include <vector>

#include "lib/record/record.h"

namespace skyvane::api::satellite {

// One rule as the satellite applies it.
struct FirewallConfigurationRule {
  std::string to;
  std::string from;
  std::string action;
  std::string protocol;
};
SKYVANE_RECORD(FirewallConfigurationRule, SKYVANE_FIELD(FirewallConfigurationRule, to, "-", "to"),
               SKYVANE_FIELD(FirewallConfigurationRule, from, "-", "from"),
               SKYVANE_FIELD(FirewallConfigurationRule, action, "-", "action"),
               SKYVANE_FIELD(FirewallConfigurationRule, protocol, "-", "protocol"));

struct FirewallConfiguration {
  bool enabled = false;
  std::vector<FirewallConfigurationRule> rules;
};
SKYVANE_RECORD(FirewallConfiguration, SKYVANE_FIELD(FirewallConfiguration, enabled, "-", "enabled"),
               SKYVANE_FIELD(FirewallConfiguration, rules, "-", "rules"));

}  // namespace skyvane::api::satellite
