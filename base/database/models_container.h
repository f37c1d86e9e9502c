#pragma once

// Container definitions (also the payload of recurring containers) and container groups. A
// stored group keeps its containers and networks as JSON text in byte columns; the structured
// maps are what the console and the satellite see.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::dbmap {
class SqlExecutor;
}  // namespace skyvane::dbmap

namespace skyvane::database {

// Ports are text, as Docker takes them ("8080", "8000-8010").
struct ContainerPort {
  std::string hostPort;
  std::string containerPort;
  std::string protocol;
};
SKYVANE_RECORD(ContainerPort, SKYVANE_FIELD(ContainerPort, hostPort, "-", "hostPort"),
               SKYVANE_FIELD(ContainerPort, containerPort, "-", "containerPort"),
               SKYVANE_FIELD(ContainerPort, protocol, "-", "protocol"));

struct ContainerVolume {
  std::string hostPath;
  std::string containerPath;
  bool readOnly = false;
};
SKYVANE_RECORD(ContainerVolume, SKYVANE_FIELD(ContainerVolume, hostPath, "-", "hostPath"),
               SKYVANE_FIELD(ContainerVolume, containerPath, "-", "containerPath"),
               SKYVANE_FIELD(ContainerVolume, readOnly, "-", "readOnly"));

struct ContainerExtraHost {
  std::string host;
  std::string container;  // the address the host name resolves to inside the container
};
SKYVANE_RECORD(ContainerExtraHost, SKYVANE_FIELD(ContainerExtraHost, host, "-", "host"),
               SKYVANE_FIELD(ContainerExtraHost, container, "-", "container"));

// Durations in nanoseconds, Docker's unit.
struct ContainerHealthCheck {
  std::vector<std::string> test;
  int64_t interval = 0;
  int64_t timeout = 0;
  int64_t startPeriod = 0;
  int64_t startInterval = 0;
  uint64_t retries = 0;
};
SKYVANE_RECORD(ContainerHealthCheck,
               SKYVANE_FIELD(ContainerHealthCheck, test, "-", "test,omitempty"),
               SKYVANE_FIELD(ContainerHealthCheck, interval, "-", "interval,omitempty"),
               SKYVANE_FIELD(ContainerHealthCheck, timeout, "-", "timeout,omitempty"),
               SKYVANE_FIELD(ContainerHealthCheck, startPeriod, "-", "startPeriod,omitempty"),
               SKYVANE_FIELD(ContainerHealthCheck, startInterval, "-", "startInterval,omitempty"),
               SKYVANE_FIELD(ContainerHealthCheck, retries, "-", "retries,omitempty"));

struct ContainerGraphicsCard {
  std::string type;  // "nvidia" is the only kind the system produces
};
SKYVANE_RECORD(ContainerGraphicsCard, SKYVANE_FIELD(ContainerGraphicsCard, type, "-", "type"));

struct Container {
  std::string image;
  std::string restartPolicy;
  std::vector<std::string> command;
  std::vector<ContainerPort> ports;
  // A variable without a value is written as null.
  std::map<std::string, std::optional<std::string>> environment;
  std::vector<std::string> networks;  // group networks, in priority order
  std::vector<ContainerVolume> volumes;
  std::vector<ContainerExtraHost> extraHosts;
  std::map<std::string, std::string> labels;
  std::optional<ContainerHealthCheck> healthcheck;
  std::optional<ContainerGraphicsCard> graphicsCard;
};
SKYVANE_RECORD(Container, SKYVANE_FIELD(Container, image, "-", "image"),
               SKYVANE_FIELD(Container, restartPolicy, "-", "restartPolicy,omitempty"),
               SKYVANE_FIELD(Container, command, "-", "command,omitempty"),
               SKYVANE_FIELD(Container, ports, "-", "ports,omitempty"),
               SKYVANE_FIELD(Container, environment, "-", "environment,omitempty"),
               SKYVANE_FIELD(Container, networks, "-", "networks,omitempty"),
               SKYVANE_FIELD(Container, volumes, "-", "volumes,omitempty"),
               SKYVANE_FIELD(Container, extraHosts, "-", "extraHosts,omitempty"),
               SKYVANE_FIELD(Container, labels, "-", "labels,omitempty"),
               SKYVANE_FIELD(Container, healthcheck, "-", "healthcheck,omitempty"),
               SKYVANE_FIELD(Container, graphicsCard, "-", "graphicsCard,omitempty"));

struct Network {
  std::string driver;
};
SKYVANE_RECORD(Network, SKYVANE_FIELD(Network, driver, "-", "driver"));

// A group as the satellite takes it.
struct ContainerGroup {
  std::string group;
  std::map<std::string, Container> containers;
  std::map<std::string, Network> networks;
};
SKYVANE_RECORD(ContainerGroup, SKYVANE_FIELD(ContainerGroup, group, "-", "group"),
               SKYVANE_FIELD(ContainerGroup, containers, "-", "containers"),
               SKYVANE_FIELD(ContainerGroup, networks, "-", "networks"));

// A stored group: the group's fields, then its id and flag, plus its server's machine id,
// which is never part of the JSON. containersData and networksData are the stored JSON text
// of the two maps, kept in step by the store's hooks.
struct DatabaseContainerGroup {
  std::string group;
  std::map<std::string, Container> containers;
  std::map<std::string, Network> networks;
  std::vector<uint8_t> containersData;
  std::vector<uint8_t> networksData;
  std::string id;  // UUID made by the store
  bool autoUpdate = false;
  std::string serverId;

  // The mapper's hooks: the maps become their stored JSON before a write, and are read back
  // from it after a read. A map that does not encode or decode fails the statement or read.
  Status PreInsert(dbmap::SqlExecutor&);
  Status PreUpdate(dbmap::SqlExecutor&);
  Status PostGet(dbmap::SqlExecutor&);
};
SKYVANE_RECORD(DatabaseContainerGroup,
               SKYVANE_FIELD(DatabaseContainerGroup, group, "group", "group"),
               SKYVANE_FIELD(DatabaseContainerGroup, containers, "-", "containers"),
               SKYVANE_FIELD(DatabaseContainerGroup, networks, "-", "networks"),
               SKYVANE_FIELD(DatabaseContainerGroup, containersData, "containers", "-"),
               SKYVANE_FIELD(DatabaseContainerGroup, networksData, "networks", "-"),
               SKYVANE_FIELD(DatabaseContainerGroup, id, "id,primarykey", "id"),
               SKYVANE_FIELD(DatabaseContainerGroup, autoUpdate, "auto_update", "autoUpdate"),
               SKYVANE_FIELD(DatabaseContainerGroup, serverId, "server_id", "-"));

}  // namespace skyvane::database
