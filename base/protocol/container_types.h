#pragma once

// What satellites and the control plane exchange about container groups beyond the group
// definitions themselves: container states, log lines and the payload of a log request.

#include <string>

#include "lib/record/record.h"

namespace skyvane::protocol {

// One container's state as the satellite reports it; passed through unchanged.
struct ContainerGroupStatusResult {
  std::string name;
  std::string createdAt;
  std::string startedAt;
  std::string finishedAt;
  std::string status;
  std::string health;
  bool running = false;
};
SKYVANE_RECORD(ContainerGroupStatusResult,
               SKYVANE_FIELD(ContainerGroupStatusResult, name, "-", "name"),
               SKYVANE_FIELD(ContainerGroupStatusResult, createdAt, "-", "createdAt"),
               SKYVANE_FIELD(ContainerGroupStatusResult, startedAt, "-", "startedAt"),
               SKYVANE_FIELD(ContainerGroupStatusResult, finishedAt, "-", "finishedAt"),
               SKYVANE_FIELD(ContainerGroupStatusResult, status, "-", "status"),
               SKYVANE_FIELD(ContainerGroupStatusResult, health, "-", "health"),
               SKYVANE_FIELD(ContainerGroupStatusResult, running, "-", "running"));

// One log line of a container.
struct DockerLogEntry {
  std::string message;
};
SKYVANE_RECORD(DockerLogEntry, SKYVANE_FIELD(DockerLogEntry, message, "-", "message"));

// The payload of a log request: which container, and whether to follow it live.
struct ContainerLogsRequest {
  std::string group;
  std::string container;
  bool stream = false;
};
SKYVANE_RECORD(ContainerLogsRequest, SKYVANE_FIELD(ContainerLogsRequest, group, "-", "group"),
               SKYVANE_FIELD(ContainerLogsRequest, container, "-", "container"),
               SKYVANE_FIELD(ContainerLogsRequest, stream, "-", "stream"));

}  // namespace skyvane::protocol
