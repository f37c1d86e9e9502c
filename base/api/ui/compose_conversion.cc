#include "base/api/ui/compose_conversion.h"

#include <string>
#include <utility>
#include <vector>

namespace skyvane::api::ui {
namespace {

// Docker's implicit network; the satellite attaches containers to it by itself.
constexpr std::string_view DefaultNetwork = "default";

std::vector<database::ContainerPort> ports(const std::vector<compose::Port>& from) {
  std::vector<database::ContainerPort> out;
  out.reserve(from.size());
  for (const compose::Port& p : from) {
    out.push_back({.hostPort = p.published,
                   .containerPort = std::to_string(p.target),
                   .protocol = p.protocol});
  }
  return out;
}

std::vector<database::ContainerVolume> volumes(const std::vector<compose::Volume>& from) {
  std::vector<database::ContainerVolume> out;
  out.reserve(from.size());
  for (const compose::Volume& v : from) {
    out.push_back({.hostPath = v.source, .containerPath = v.target, .readOnly = v.readOnly});
  }
  return out;
}

// A host without an address keeps its entry with an empty address, so the operator sees it and
// fills it in; creating the group refuses it until then.
std::vector<database::ContainerExtraHost> extraHosts(const std::vector<compose::ExtraHost>& from) {
  std::vector<database::ContainerExtraHost> out;
  out.reserve(from.size());
  for (const compose::ExtraHost& h : from) {
    out.push_back({.host = h.host, .container = h.addresses.empty() ? "" : h.addresses.front()});
  }
  return out;
}

std::vector<std::string> networks(const std::vector<compose::ServiceNetwork>& from) {
  std::vector<std::string> out;
  for (const compose::ServiceNetwork& n : from) {
    if (n.name != DefaultNetwork) out.push_back(n.name);
  }
  return out;
}

database::ContainerHealthCheck healthCheck(const compose::HealthCheck& from) {
  return {.test = from.test,
          .interval = durationToNanoSeconds(from.interval),
          .timeout = durationToNanoSeconds(from.timeout),
          .startPeriod = durationToNanoSeconds(from.startPeriod),
          .startInterval = durationToNanoSeconds(from.startInterval),
          .retries = from.retries.value_or(0)};
}

std::optional<database::ContainerGraphicsCard> graphicsCard(
    const std::vector<compose::DeviceReservation>& devices) {
  for (const compose::DeviceReservation& d : devices) {
    if (d.driver == "nvidia") return database::ContainerGraphicsCard{.type = "nvidia"};
  }
  return std::nullopt;
}

database::Container container(const compose::Service& s) {
  database::Container c;
  c.image = s.image;
  c.restartPolicy = s.restart.empty() ? "unless-stopped" : s.restart;
  c.command = s.command.value_or(std::vector<std::string>{});
  c.ports = ports(s.ports);
  c.environment = s.environment;
  c.networks = networks(s.networks);
  c.volumes = volumes(s.volumes);
  c.extraHosts = extraHosts(s.extraHosts);
  c.labels = s.labels;
  if (s.healthcheck) c.healthcheck = healthCheck(*s.healthcheck);
  c.graphicsCard = graphicsCard(s.deviceReservations);
  return c;
}

}  // namespace

int64_t durationToNanoSeconds(const std::optional<std::chrono::nanoseconds>& duration) {
  return duration ? duration->count() : 0;
}

database::DatabaseContainerGroup ContainerGroupFromCompose(const compose::Project& project,
                                                           bool autoUpdate) {
  database::DatabaseContainerGroup group;
  group.id = UnsavedGroupId;
  group.autoUpdate = autoUpdate;
  for (const compose::Network& n : project.networks) {
    if (n.name == DefaultNetwork || n.external) continue;
    group.networks.insert_or_assign(n.name, database::Network{.driver = n.driver});
  }
  for (const compose::Service& s : project.services) {
    group.containers.insert_or_assign(s.name, container(s));
  }
  return group;
}

}  // namespace skyvane::api::ui
