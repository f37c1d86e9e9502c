#include "base/api/ui/container_validation.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/api/common/error_response.h"
#include "lib/http/status.h"

namespace skyvane::api::ui {
namespace {

// Drops repeated names, keeping the first of each where it stood; false when a name is empty.
bool dedupeNetworks(std::vector<std::string>& networks) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(networks.size());
  for (std::string& name : networks) {
    if (name.empty()) return false;
    if (seen.insert(name).second) kept.push_back(std::move(name));
  }
  networks = std::move(kept);
  return true;
}

bool isTcpOrUdp(std::string protocol) {
  std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return protocol == "tcp" || protocol == "udp";
}

bool portsValid(const std::vector<database::ContainerPort>& ports) {
  return std::all_of(ports.begin(), ports.end(), [](const database::ContainerPort& p) {
    return !p.hostPort.empty() && !p.containerPort.empty() && isTcpOrUdp(p.protocol);
  });
}

bool containerValid(const std::string& name, database::Container& c) {
  if (name.empty() || c.image.empty()) return false;
  if (!dedupeNetworks(c.networks)) return false;
  for (const auto& [key, value] : c.environment) {
    if (key.empty()) return false;
  }
  if (!portsValid(c.ports)) return false;
  for (const database::ContainerVolume& v : c.volumes) {
    if (v.hostPath.empty() || v.containerPath.empty()) return false;
  }
  for (const database::ContainerExtraHost& h : c.extraHosts) {
    if (h.host.empty() || h.container.empty()) return false;
  }
  return !c.healthcheck || !c.healthcheck->test.empty();
}

bool groupValid(const std::string& group, std::map<std::string, database::Container>& containers,
                const std::map<std::string, database::Network>& networks) {
  if (group.empty()) return false;
  for (const auto& [name, network] : networks) {
    // Exactly "bridge": the satellite creates no other kind.
    if (name.empty() || network.driver != "bridge") return false;
  }
  for (auto& [name, container] : containers) {
    if (!containerValid(name, container)) return false;
  }
  return true;
}

bool answer(bool valid, http::ResponseWriter& w) {
  if (!valid) common::WriteError(w, http::StatusBadRequest, "The validation failed");
  return valid;
}

}  // namespace

bool validateContainerGroup(database::DatabaseContainerGroup& group, http::ResponseWriter& w) {
  return answer(groupValid(group.group, group.containers, group.networks), w);
}

bool validateContainerGroup(database::ContainerGroup& group, http::ResponseWriter& w) {
  return answer(groupValid(group.group, group.containers, group.networks), w);
}

}  // namespace skyvane::api::ui
