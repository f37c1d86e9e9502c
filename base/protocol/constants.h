#pragma once

// The vocabulary of the satellite protocol: status codes, commands, actions and versions.
// Every satellite operation names its request with these constants, never with literals.

#include <string_view>

namespace skyvane::protocol {

inline constexpr int StatusCodeOk = 200;         // success with a JSON body
inline constexpr int StatusCodeFin = 201;        // end of a streaming answer
inline constexpr int StatusCodeStream = 202;     // an accepted streaming request
inline constexpr int StatusCodeStreaming = 203;  // header of one streamed message
inline constexpr int StatusCodeSuccess = 204;    // success without a body

inline constexpr std::string_view CommandPackages = "PKGS";
inline constexpr std::string_view CommandSystemManagement = "SYSMGMT";
inline constexpr std::string_view CommandSystemInformation = "SYSINFO";
inline constexpr std::string_view CommandSystemctl = "SYSTEMCTL";
inline constexpr std::string_view CommandFirewall = "FIREWALL";
inline constexpr std::string_view CommandWireguard = "WIREGUARD";
inline constexpr std::string_view CommandDocker = "DOCKER";

inline constexpr std::string_view ActionAdd = "ADD";
inline constexpr std::string_view ActionList = "LIST";
inline constexpr std::string_view ActionUpdate = "UPDATE";
inline constexpr std::string_view ActionRemove = "REMOVE";
inline constexpr std::string_view ActionEnable = "ENABLE";
inline constexpr std::string_view ActionDisable = "DISABLE";
inline constexpr std::string_view ActionReboot = "REBOOT";
inline constexpr std::string_view ActionShutdown = "SHUTDOWN";
inline constexpr std::string_view ActionRestart = "RESTART";
inline constexpr std::string_view ActionStop = "STOP";
inline constexpr std::string_view ActionStart = "START";
inline constexpr std::string_view ActionLogs = "LOGS";
inline constexpr std::string_view ActionCheck = "CHECK";
inline constexpr std::string_view ActionStatus = "STATUS";
inline constexpr std::string_view ActionCreate = "CREATE";
inline constexpr std::string_view ActionReconfigure = "RECONFIGURE";
inline constexpr std::string_view ActionDelete = "DELETE";
inline constexpr std::string_view ActionSingle = "SINGLE";

inline constexpr std::string_view VersionV2 = "V2";
inline constexpr std::string_view VersionV3 = "V3";

}  // namespace skyvane::protocol
