#pragma once

// The Docker container groups of a simulated server. A server with Docker starts with the
// groups of Seeds(); the group requests change them as Docker would, and every running container
// writes log lines made up from its image and the clock, about one a second.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/models_container.h"
#include "base/protocol/container_types.h"
#include "lib/record/record.h"
#include "tools/satellite-sim/wire.h"

namespace skyvane::sim {

class ContainerGroups {
 public:
  ContainerGroups(bool docker, record::Time now);

  // The groups every simulated server with Docker starts with: a web application (nginx in front
  // of PostgreSQL) and its monitoring.
  static std::vector<database::ContainerGroup> Seeds();

  // The plain answer to a DOCKER group or log-snapshot request.
  std::string Answer(const IncomingRequest& request, record::Time now);

  // Whether the container exists and runs, so a live log of it has lines to show.
  bool Running(std::string_view group, std::string_view container) const;

  // The next line the container logs after `after`: when it appears and what it says.
  struct Line {
    record::Time at;
    protocol::DockerLogEntry entry;
  };
  static Line NextLine(std::string_view group, std::string_view container, record::Time after);

 private:
  struct State {
    database::ContainerGroup definition;
    bool running = true;
    record::Time createdAt;
    record::Time startedAt;
    std::optional<record::Time> finishedAt;
  };

  std::string define(const IncomingRequest& request, record::Time now);
  std::string command(const IncomingRequest& request, record::Time now);
  std::string status(const State& group) const;
  std::string logs(const IncomingRequest& request, record::Time now) const;

  const bool docker_;
  mutable std::mutex mu_;
  std::map<std::string, State, std::less<>> groups_;
};

}  // namespace skyvane::sim
