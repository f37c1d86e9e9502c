#include "tools/satellite-sim/firewall.h"

#include <algorithm>
#include <utility>

#include "lib/json/json.h"

namespace skyvane::sim {
namespace {

bool sameRule(const FirewallRule& a, const FirewallRule& b) {
  return a.to == b.to && a.from == b.from && a.action == b.action && a.protocol == b.protocol;
}

// UFW keeps one rule per distinct rule.
std::vector<FirewallRule> distinct(std::vector<FirewallRule> rules) {
  std::vector<FirewallRule> out;
  out.reserve(rules.size());
  for (FirewallRule& rule : rules) {
    auto same = [&rule](const FirewallRule& kept) { return sameRule(kept, rule); };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(std::move(rule));
  }
  return out;
}

}  // namespace

void Firewall::Enable() {
  std::lock_guard lock(mu_);
  enabled_ = true;
}

void Firewall::Disable() {
  std::lock_guard lock(mu_);
  enabled_ = false;
}

Status Firewall::Replace(std::string_view payload) {
  auto configuration = json::Decode<api::satellite::FirewallConfiguration>(payload);
  if (!configuration) return std::unexpected(configuration.error());
  Apply(*configuration);
  return {};
}

void Firewall::Apply(const api::satellite::FirewallConfiguration& configuration) {
  std::vector<FirewallRule> rules = distinct(configuration.rules);
  std::lock_guard lock(mu_);
  enabled_ = configuration.enabled;
  rules_ = std::move(rules);
}

bool Firewall::Enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

std::vector<FirewallRule> Firewall::Rules() const {
  std::lock_guard lock(mu_);
  return rules_;
}

}  // namespace skyvane::sim
