#pragma once

// The server inventory: reading servers alone, whole or as a list, their CPUs and network
// interfaces, the online flag, and creating and deleting server rows.
//
//   auto server = database::GetFullServer(machineId);
//   if (!server && database::IsServerNotFound(server.error())) ... answer 404 ...
//   auto servers = database::GetAllServers(/*withStats=*/true, /*dockerOnly=*/false);

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The message of the error GetFullServer answers for a machine id without a server row.
inline constexpr std::string_view ServerNotFoundMessage = "server not found";
bool IsServerNotFound(const Error& err);

// The server with its package counters, operating system, CPUs, partitions, block devices that
// have measurements, and network interfaces. Firewall rules and the relay client stay empty. A
// server without exactly one operating-system row cannot be read whole (the "no rows" error).
Result<Server> GetFullServer(std::string_view machineId);

// Every server ordered by host name, without hardware; withStats adds the package counters
// (zeros for a server without packages), dockerOnly keeps the servers that report Docker.
Result<std::vector<Server>> GetAllServers(bool withStats, bool dockerOnly);

// The server's CPUs that have cores, each with its cores ordered by core id.
Result<std::vector<Cpu>> GetServerCpu(const Server& server);

// The server's interfaces that have addresses, ordered by name, each with its addresses in
// numeric order.
Result<std::vector<Interface>> GetNetworkInterfaces(const Server& server);

// Record whether the server's satellite answered; failures are ignored.
void MarkServerOnline(const Server& server);
void MarkServerOffline(const Server& server);

// Creates the row of a newly enrolling server (and with it its package partition). The columns
// the first system-information refresh fills are stored as neutral values (empty host name,
// zero memory and uptime, offline, no Docker), so readers never meet an unreadable row.
Status CreateServerShell(std::string_view machineId, std::string_view satelliteHost,
                         uint16_t satellitePort, std::string_view communicationToken,
                         std::string_view hoster);

// Deletes the server row; its hardware rows, packages and other owned rows go with it.
Status DeleteServer(std::string_view machineId);

}  // namespace skyvane::database
