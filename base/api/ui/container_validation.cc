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

bool knownProtocol(std::string protocol) {
  std::ranges::transform(protocol, protocol.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return protocol == "tcp" || protocol == "udp";
}

// Repeated names are dropped, keeping the first and the order. False on an empty name.
bool dedupeNetworks(std::vector<std::string>& networks) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& name : networks) {
    if (name.empty()) return false;
    if (seen.insert(name).second) kept.push_back(std::move(name));
  }
  networks = std::move(kept);
  return true;
}

bool validContainer(const std::string& name, database::Container& c) {
  if (name.empty() || c.image.empty() || !dedupeNetworks(c.networks)) return false;
  for (const auto& [key, value] : c.environment) {
    if (key.empty()) return false;
  }
  for (const database::ContainerPort& p : c.ports) {
    if (p.hostPort.empty() || p.containerPort.empty() || !knownProtocol(p.protocol)) return false;
  }
  for (const database::ContainerVolume& v : c.volumes) {
    if (v.hostPath.empty() || v.containerPath.empty()) return false;
  }
  for (const database::ContainerExtraHost& h : c.extraHosts) {
    if (h.host.empty() || h.container.empty()) return false;
  }
  return !c.healthcheck || !c.healthcheck->test.empty();
}

bool validGroup(database::DatabaseContainerGroup& group) {
  if (group.group.empty()) return false;
  for (const auto& [name, network] : group.networks) {
    if (name.empty() || network.driver != "bridge") return false;
  }
  for (auto& [name, container] : group.containers) {
    if (!validContainer(name, container)) return false;
  }
  return true;
}

}  // namespace

bool validateContainerGroup(database::DatabaseContainerGroup& group, http::ResponseWriter& w) {
  if (validGroup(group)) return true;
  common::WriteError(w, http::StatusBadRequest, "The validation failed");
  return false;
}

}  // namespace skyvane::api::ui
