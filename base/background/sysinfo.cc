#include "base/background/sysinfo.h"

#include <string>
#include <vector>

#include "base/background/sysinfo_internal.h"
#include "base/background/sysinfo_tasks.h"
#include "base/database/servers.h"
#include "base/database/sysinfo_store.h"
#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::background {

void RefreshSysinfo() {
  Result<std::vector<database::Server>> servers = database::GetAllServers(false, false);
  if (!servers) {
    logging::Error("Failed to get servers", {{"error", servers.error()}});
    return;
  }
  for (database::Server& server : *servers) {
    const std::string machineId = server.machineId;
    const std::string host = server.hostname;
    auto refresh = [server = std::move(server)] { (void)RefreshServerSysinfo(server); };
    if (!submitRefresh(machineId, std::move(refresh))) {
      logging::Debug("Previous sysinfo refresh still pending, skipped", {{"server", host}});
    }
  }
}

Status RefreshServerSysinfo(const database::Server& server) {
  const std::string& host = server.hostname;
  logging::Info("Refreshing sysinfo for server", {{"server", host}});
  logging::Debug("Try to fetch sysinfo using V3", {{"server", host}});

  // Satellites that only understand the older form fail the first request in any way.
  Result<systemInformation> info = collectInfo(server, protocol::VersionV3);
  if (!info) {
    logging::Debug("Fetching sysinfo using V3 failed, use V2", {{"server", host}});
    info = collectInfo(server, protocol::VersionV2);
  }
  if (!info) {
    logging::Error("Failed to collect sysinfo", {{"server", host}, {"error", info.error()}});
    database::MarkServerOffline(server);
    return std::unexpected(info.error());
  }

  updateServerData(*info, server);
  logging::Info("Finished updating server information", {{"server", host}});
  checkCpuAlerting(server.machineId);

  logging::Info("Check for docker availability", {{"server", host}});
  const bool available = protocol::DockerAvailable(server);
  logging::Info(available ? "Docker is available" : "Docker is unavailable", {{"server", host}});
  return database::SetDockerAvailability(server.machineId, available);
}

void WaitForSysinfoRefreshes() { waitForRefreshTasks(); }

}  // namespace skyvane::background
