#pragma once

// One entry of the activity trail: who did what to which server, when, with which outcome.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/record/record.h"

namespace skyvane::activity {

// Who started an action.
inline constexpr const char* ActorOperator = "operator";    // id: the token's subject
inline constexpr const char* ActorDevice = "device";        // id: the paired device's row id
inline constexpr const char* ActorSatellite = "satellite";  // id: its machine id
inline constexpr const char* ActorSystem = "system";        // the control plane's own jobs

struct Actor {
  std::string kind = ActorSystem;
  std::string id;
  std::string name;
};

// The control plane itself, for its unattended work.
inline Actor SystemActor() { return Actor{ActorSystem, "", "system"}; }

// The target of an action that concerns the whole fleet rather than one server.
inline constexpr const char* FleetTarget = "fleet";

struct Entry {
  record::Time at =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  Actor actor;
  std::string action;    // "server.reboot", "package.install", ...
  std::string serverId;  // the machine id; empty for the fleet
  // What the action was given that matters to a reader later; never a secret or token.
  nlohmann::json params = nlohmann::json::object();
  std::string error;  // empty: the action succeeded
  std::string requestId;
};

}  // namespace skyvane::activity
