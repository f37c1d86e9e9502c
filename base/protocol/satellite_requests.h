#pragma once

// Every request the control plane sends to satellites, and what it relies on in the answer.
// Satellite operations build their requests from these entries, so this file is the one place
// that says what a satellite must understand.

#include <array>
#include <string>
#include <string_view>

#include "base/protocol/constants.h"
#include "base/protocol/request.h"

namespace skyvane::protocol {

enum class AnswerKind {
  Plain,             // a status line and a JSON body read whole
  Streaming,         // status 202 and message blocks up to "201 FIN"
  PlainOrStreaming,  // chosen by the payload (log requests)
};

struct SatelliteRequest {
  std::string_view command;
  std::string_view action;
  std::string_view version;
  AnswerKind answer;
  int successStatus;  // the one status the operation counts as success; 0 when it names none
  std::string_view reliedOn;

  std::string Line() const {
    return std::string(command) + ' ' + std::string(action) + ' ' + std::string(version);
  }
};

// A request for the entry, without payload.
inline Request NewRequest(const SatelliteRequest& known) {
  return NewRequest(known.command, known.action, known.version);
}

namespace requests {

using enum AnswerKind;

// System information and the Docker probe.
inline constexpr SatelliteRequest SysinfoListV3{CommandSystemInformation,
                                                ActionList,
                                                VersionV3,
                                                Plain,
                                                StatusCodeOk,
                                                "200 with the system-information document"};
inline constexpr SatelliteRequest SysinfoListV2{CommandSystemInformation,
                                                ActionList,
                                                VersionV2,
                                                Plain,
                                                StatusCodeOk,
                                                "200 with the system-information document"};
inline constexpr SatelliteRequest DockerCheck{
    CommandDocker, ActionCheck,       VersionV2,
    Plain,         StatusCodeSuccess, "204 exactly when Docker is available"};

// System management.
inline constexpr SatelliteRequest Reboot{
    CommandSystemManagement,           ActionReboot, VersionV2, Plain, StatusCodeSuccess,
    "204 when the command is accepted"};
inline constexpr SatelliteRequest Shutdown{
    CommandSystemManagement,           ActionShutdown, VersionV2, Plain, StatusCodeSuccess,
    "204 when the command is accepted"};

// Packages.
inline constexpr SatelliteRequest PackagesList{
    CommandPackages, ActionList, VersionV2, Plain, StatusCodeOk, "the package list as JSON"};
inline constexpr SatelliteRequest PackagesAdd{
    CommandPackages, ActionAdd, VersionV2, Streaming, 0, "log lines until the operation ends"};
inline constexpr SatelliteRequest PackagesRemove{
    CommandPackages, ActionRemove, VersionV2, Streaming, 0, "log lines until the operation ends"};
inline constexpr SatelliteRequest PackagesUpdate{
    CommandPackages, ActionUpdate, VersionV2, Streaming, 0, "log lines until the operation ends"};

// Systemd units: any 2xx status is success; an error status fails like a failure to connect,
// send, read or decode.
inline constexpr SatelliteRequest SystemctlList{
    CommandSystemctl, ActionList, VersionV2, Plain, 0, "a 2xx answer with a JSON array of units"};
inline constexpr SatelliteRequest SystemctlStart{CommandSystemctl, ActionStart, VersionV2, Plain, 0,
                                                 "a 2xx answer"};
inline constexpr SatelliteRequest SystemctlStop{CommandSystemctl, ActionStop, VersionV2, Plain, 0,
                                                "a 2xx answer"};
inline constexpr SatelliteRequest SystemctlRestart{
    CommandSystemctl, ActionRestart, VersionV2, Plain, 0, "a 2xx answer"};
inline constexpr SatelliteRequest SystemctlEnable{
    CommandSystemctl, ActionEnable, VersionV2, Plain, 0, "a 2xx answer"};
inline constexpr SatelliteRequest SystemctlDisable{
    CommandSystemctl, ActionDisable, VersionV2, Plain, 0, "a 2xx answer"};
inline constexpr SatelliteRequest SystemctlLogs{
    CommandSystemctl,
    ActionLogs,
    VersionV2,
    PlainOrStreaming,
    0,
    "a JSON array of journal entries, or one journal entry per streamed message"};

// Firewall and relay.
inline constexpr SatelliteRequest FirewallEnable{
    CommandFirewall, ActionEnable, VersionV2, Plain, StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest FirewallDisable{
    CommandFirewall, ActionDisable, VersionV2, Plain, StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest FirewallUpdate{
    CommandFirewall, ActionUpdate, VersionV2, Plain, StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest WireguardUpdate{
    CommandWireguard, ActionUpdate, VersionV2, Plain, StatusCodeSuccess, "204 on success"};

// Container groups, their logs and one-shot containers.
inline constexpr SatelliteRequest DockerCreate{CommandDocker, ActionCreate,      VersionV2,
                                               Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerReconfigure{
    CommandDocker, ActionReconfigure, VersionV2, Plain, StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerUpdate{CommandDocker, ActionUpdate,      VersionV2,
                                               Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerStart{CommandDocker, ActionStart,       VersionV2,
                                              Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerStop{CommandDocker, ActionStop,        VersionV2,
                                             Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerRestart{CommandDocker, ActionRestart,     VersionV2,
                                                Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerDelete{CommandDocker, ActionDelete,      VersionV2,
                                               Plain,         StatusCodeSuccess, "204 on success"};
inline constexpr SatelliteRequest DockerStatus{
    CommandDocker, ActionStatus, VersionV2,
    Plain,         StatusCodeOk, "200 with the list of container states"};
inline constexpr SatelliteRequest DockerLogs{
    CommandDocker, ActionLogs, VersionV2, PlainOrStreaming, 0, "log entries, plain or streaming"};
inline constexpr SatelliteRequest DockerSingle{CommandDocker,
                                               ActionSingle,
                                               VersionV2,
                                               Streaming,
                                               0,
                                               "the container's output lines until it ends"};

// All of the above, for tools and tests that speak for a satellite.
inline constexpr std::array All{
    SysinfoListV3,  SysinfoListV2,     DockerCheck,      Reboot,          Shutdown,
    PackagesList,   PackagesAdd,       PackagesRemove,   PackagesUpdate,  SystemctlList,
    SystemctlStart, SystemctlStop,     SystemctlRestart, SystemctlEnable, SystemctlDisable,
    SystemctlLogs,  FirewallEnable,    FirewallDisable,  FirewallUpdate,  WireguardUpdate,
    DockerCreate,   DockerReconfigure, DockerUpdate,     DockerStart,     DockerStop,
    DockerRestart,  DockerDelete,      DockerStatus,     DockerLogs,      DockerSingle};

}  // namespace requests
}  // namespace skyvane::protocol
