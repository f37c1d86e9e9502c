#pragma once

// The server inventory: reading servers alone, whole or as a list, their CPUs and network
// interfaces, the online flag, and creating and deleting server rows.
//
//   auto server = database::GetFullServer(db, machineId);
//   if (!server && server.error().Is(ErrorKind::NotFound)) ... answer 404 ...
//   auto servers = database::GetAllServers(db, /*withStats=*/true, /*dockerOnly=*/false);

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The message of the error GetFullServer answers for a machine id without a server row; its
// kind is NotFound.
inline constexpr std::string_view ServerNotFoundMessage = "server not found";

// The server with its package counters, operating system, CPUs, partitions, block devices that
// have measurements, and network interfaces. Firewall rules and the relay client stay empty. A
// server without exactly one operating-system row cannot be read whole (the "no rows" error).
Result<Server> GetFullServer(DbMap& db, std::string_view machineId);

// Every server ordered by host name, without hardware; withStats adds the package counters
// (zeros for a server without packages), dockerOnly keeps the servers that report Docker.
Result<std::vector<Server>> GetAllServers(DbMap& db, bool withStats, bool dockerOnly);

// The server's CPUs that have cores, each with its cores ordered by core id.
Result<std::vector<Cpu>> GetServerCpu(DbMap& db, const Server& server);

// The server's interfaces that have addresses, ordered by name, each with its addresses in
// numeric order.
Result<std::vector<Interface>> GetNetworkInterfaces(DbMap& db, const Server& server);

// Record whether the server's satellite answered; failures are ignored.
// Servers by their online flag, for the metrics; a server never reached counts as offline.
struct OnlineCounts {
  std::int64_t online = 0;
  std::int64_t offline = 0;
};
Result<OnlineCounts> CountServersByOnline(DbMap& db);

void MarkServerOnline(DbMap& db, const Server& server);
void MarkServerOffline(DbMap& db, const Server& server);

// Creates the row of a newly enrolling server. The columns
// the first system-information refresh fills are stored as neutral values (empty host name,
// zero memory and uptime, offline, no Docker), so readers never meet an unreadable row.
Status CreateServerShell(DbMap& db, std::string_view machineId, std::string_view satelliteHost,
                         uint16_t satellitePort, std::string_view communicationToken,
                         std::string_view hoster);

// Deletes the server row; its hardware rows, packages and other owned rows go with it.
Status DeleteServer(DbMap& db, std::string_view machineId, const AlsoInTransaction& also = {});

}  // namespace skyvane::database
