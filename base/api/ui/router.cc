#include "base/api/ui/router.h"

#include "base/api/auth.h"
#include "base/api/common/context.h"
#include "base/api/ui/handlers.h"
#include "base/background/helper.h"
#include "lib/http/router.h"

namespace skyvane::api::ui {
namespace {

// /api/management/server/{machineId}: behind the management group's steps, then WithServer.
void perServerRoutes(http::Router& s) {
  s.Use(common::WithServer);
  s.Path("").Methods("GET").Handler(getServerDetails);
  s.Path("").Methods("PUT").Handler(updateServer);
  s.Path("").Methods("DELETE").Handler(deleteServer);
  s.Path("/execute").Methods("POST").Handler(sendCommand);
  s.Path("/auto-update").Methods("PUT").Handler(enableAutoUpdates);
  s.Path("/auto-update").Methods("DELETE").Handler(disableAutoUpdates);
  s.Path("/relay").Methods("PUT").Handler(updateRelayClient);
  s.Path("/firewall").Methods("GET").Handler(getServerRules);
  s.Path("/firewall").Methods("PUT").Handler(enableFirewall);
  s.Path("/firewall").Methods("DELETE").Handler(disableFirewall);
  s.Path("/firewall/sync").Methods("PUT").Handler(enableFirewallSync);
  s.Path("/firewall/sync").Methods("DELETE").Handler(disableFirewallSync);
  s.Path("/firewall/rules").Methods("PUT").Handler(updateRules);
  s.Path("/package/installed").Methods("GET").Handler(getInstalledPackages);
  s.Path("/package/available").Methods("GET").Handler(getAvailablePackages);
  s.Path("/package/transaction").Methods("PUT").Handler(performPackageTransaction);
  s.Path("/container").Methods("GET").Handler(getContainerGroups);
  s.Path("/container").Methods("POST").Handler(createContainerGroup);
  s.Path("/container/{group}").Methods("PUT").Handler(reconfigureContainerGroup);
  s.Path("/container/{group}").Methods("GET").Handler(getContainerGroupStatus);
  s.Path("/container/{group}").Methods("DELETE").Handler(deleteContainerGroup);
  s.Path("/container/{group}/pull").Methods("PUT").Handler(updateContainerGroup);
  s.Path("/container/{group}/start").Methods("PUT").Handler(startContainerGroup);
  s.Path("/container/{group}/stop").Methods("PUT").Handler(stopContainerGroup);
  s.Path("/container/{group}/restart").Methods("PUT").Handler(restartContainerGroup);
  s.Path("/container/{group}/{container}/logs").Methods("GET").Handler(getContainerLogs);
  s.Path("/container-recurring").Methods("GET").Handler(getRecurringContainers);
  s.Path("/container-recurring").Methods("POST").Handler(createRecurringContainer);
  s.Path("/container-recurring/{containerId}").Methods("PUT").Handler(updateRecurringContainer);
  s.Path("/container-recurring/{containerId}").Methods("DELETE").Handler(deleteRecurringContainer);
  s.Path("/container-recurring/{containerId}/runs")
      .Methods("GET")
      .Handler(getRecurringContainerRuns);
  s.Path("/container-recurring/{containerId}/runs/{runId}/logs")
      .Methods("GET")
      .Handler(getRecurringContainerRunLogs);
  s.Path("/log").Methods("GET").Handler(getLogs);
  s.Path("/log").Methods("DELETE").Handler(clearLog);
  s.Path("/systemctl").Methods("GET").Handler(getUnits);
  s.Path("/systemctl/{unitName}/restart").Methods("PUT").Handler(restartUnit);
  s.Path("/systemctl/{unitName}/start").Methods("PUT").Handler(startUnit);
  s.Path("/systemctl/{unitName}/stop").Methods("PUT").Handler(stopUnit);
  s.Path("/systemctl/{unitName}/enable").Methods("PUT").Handler(enableUnit);
  s.Path("/systemctl/{unitName}/disable").Methods("PUT").Handler(disableUnit);
  s.Path("/systemctl/{unitName}/logs").Methods("GET").Handler(getUnitLogs);
}

// /api/management: guard, JSON. The per-server group is tried before the two fleet-wide server
// routes; those still match because no per-server route takes their remaining path.
void managementRoutes(http::Router& m, const http::Middleware& contentTypeJson) {
  m.Path("/server").Methods("GET").Handler(getServerList);
  perServerRoutes(m.PathPrefix("/server/{machineId}").Subrouter());
  m.Path("/server/docker/compose").Methods("POST").Handler(convertDockerCompose);
  m.Path("/server/all/package/update").Methods("PUT").Handler(updateAllServers);
  if (background::IsStandalone()) {
    m.Path("/jobrunner").Methods("GET").Handler(getJobRunnerStatus);
  }
  // Global firewall rules add the JSON step once more on top of the group's.
  http::Router& globalFirewall = m.PathPrefix("/global-firewall").Subrouter();
  globalFirewall.Use(contentTypeJson);
  globalFirewall.Path("").Methods("GET").Handler(getGlobalRules);
  globalFirewall.Path("").Methods("PUT").Handler(updateGlobalRules);
}

// /api/analytics/{machineId}: the server is looked up before the caller is authenticated.
void analyticsRoutes(http::Router& a) {
  a.Path("/cpu").Methods("GET").Handler(getCpuDataPoints);
  a.Path("/memory").Methods("GET").Handler(getMemoryDataPoints);
  a.Path("/disk").Methods("GET").Handler(getDiskDataPoints);
  a.Path("/block-device").Methods("GET").Handler(getBlockDeviceDataPoints);
  a.Path("/cpu/alerts").Methods("GET").Handler(getCpuAlerts);
  a.Path("/memory/alerts").Methods("GET").Handler(getMemoryAlerts);
  a.Path("/disk/alerts").Methods("GET").Handler(getDiskAlerts);
  a.Path("/block-device/alerts").Methods("GET").Handler(getBlockDeviceAlerts);
}

}  // namespace

void SetupRoutes(http::Router& router, http::Middleware authenticate,
                 http::Middleware contentTypeJson) {
  // Each group gets a guard of its own; they all judge callers alike.
  auto guard = [&authenticate] { return authorizationMiddleware(authenticate); };

  http::Router& management = router.PathPrefix("/api/management").Subrouter();
  management.Use(guard(), contentTypeJson);
  managementRoutes(management, contentTypeJson);

  // Event streams set their own content type.
  http::Router& streaming = router.PathPrefix("/api/streaming").Subrouter();
  streaming.Use(guard());
  http::Router& streamingServer = streaming.PathPrefix("/server/{machineId}").Subrouter();
  streamingServer.Use(common::WithServer);
  streamingServer.Path("/systemctl/{unitName}/logs").Methods("GET").Handler(streamUnitLogs);
  streamingServer.Path("/docker/{group}/{container}/logs")
      .Methods("GET")
      .Handler(streamContainerLogs);

  http::Router& analytics = router.PathPrefix("/api/analytics/{machineId}").Subrouter();
  analytics.Use(common::WithServer, guard(), contentTypeJson);
  analyticsRoutes(analytics);

  router.Path("/api/settings/{key}").Methods("GET").Handler(guard()(getSettingsValue));

  http::Router& relay = router.PathPrefix("/api/relay/client").Subrouter();
  relay.Use(guard(), contentTypeJson);
  relay.Path("").Methods("GET").Handler(getRelayClients);
  relay.Path("/available").Methods("GET").Handler(getAvailableRelayClients);

  streaming.Path("/navari/login").Methods("GET").Handler(generateAuthenticationUrl);
}

}  // namespace skyvane::api::ui
