#pragma once

// The handlers SetupRoutes mounts. Handlers behind WithServer find the server in the request.

#include "lib/http/response_writer.h"

namespace skyvane::api::ui {

// Servers.
void getServerList(http::Request& r, http::ResponseWriter& w);
void getServerDetails(http::Request& r, http::ResponseWriter& w);
void updateServer(http::Request& r, http::ResponseWriter& w);
void deleteServer(http::Request& r, http::ResponseWriter& w);
void sendCommand(http::Request& r, http::ResponseWriter& w);
void enableAutoUpdates(http::Request& r, http::ResponseWriter& w);
void disableAutoUpdates(http::Request& r, http::ResponseWriter& w);

// Relay.
void updateRelayClient(http::Request& r, http::ResponseWriter& w);
void getRelayClients(http::Request& r, http::ResponseWriter& w);
void getAvailableRelayClients(http::Request& r, http::ResponseWriter& w);

// Firewall.
void getServerRules(http::Request& r, http::ResponseWriter& w);
void enableFirewall(http::Request& r, http::ResponseWriter& w);
void disableFirewall(http::Request& r, http::ResponseWriter& w);
void enableFirewallSync(http::Request& r, http::ResponseWriter& w);
void disableFirewallSync(http::Request& r, http::ResponseWriter& w);
void updateRules(http::Request& r, http::ResponseWriter& w);
void getGlobalRules(http::Request& r, http::ResponseWriter& w);
void updateGlobalRules(http::Request& r, http::ResponseWriter& w);

// Packages and the operation log.
void getInstalledPackages(http::Request& r, http::ResponseWriter& w);
void getAvailablePackages(http::Request& r, http::ResponseWriter& w);
void performPackageTransaction(http::Request& r, http::ResponseWriter& w);
void updateAllServers(http::Request& r, http::ResponseWriter& w);
void getLogs(http::Request& r, http::ResponseWriter& w);
void clearLog(http::Request& r, http::ResponseWriter& w);

// Container groups and their logs.
void getContainerGroups(http::Request& r, http::ResponseWriter& w);
void createContainerGroup(http::Request& r, http::ResponseWriter& w);
void reconfigureContainerGroup(http::Request& r, http::ResponseWriter& w);
void getContainerGroupStatus(http::Request& r, http::ResponseWriter& w);
void deleteContainerGroup(http::Request& r, http::ResponseWriter& w);
void updateContainerGroup(http::Request& r, http::ResponseWriter& w);
void startContainerGroup(http::Request& r, http::ResponseWriter& w);
void stopContainerGroup(http::Request& r, http::ResponseWriter& w);
void restartContainerGroup(http::Request& r, http::ResponseWriter& w);
void getContainerLogs(http::Request& r, http::ResponseWriter& w);
void convertDockerCompose(http::Request& r, http::ResponseWriter& w);
void streamContainerLogs(http::Request& r, http::ResponseWriter& w);

// Recurring containers.
void getRecurringContainers(http::Request& r, http::ResponseWriter& w);
void createRecurringContainer(http::Request& r, http::ResponseWriter& w);
void updateRecurringContainer(http::Request& r, http::ResponseWriter& w);
void deleteRecurringContainer(http::Request& r, http::ResponseWriter& w);
void getRecurringContainerRuns(http::Request& r, http::ResponseWriter& w);
void getRecurringContainerRunLogs(http::Request& r, http::ResponseWriter& w);

// Systemd units.
void getUnits(http::Request& r, http::ResponseWriter& w);
void restartUnit(http::Request& r, http::ResponseWriter& w);
void startUnit(http::Request& r, http::ResponseWriter& w);
void stopUnit(http::Request& r, http::ResponseWriter& w);
void enableUnit(http::Request& r, http::ResponseWriter& w);
void disableUnit(http::Request& r, http::ResponseWriter& w);
void getUnitLogs(http::Request& r, http::ResponseWriter& w);
void streamUnitLogs(http::Request& r, http::ResponseWriter& w);

// Measurements and alerts.
void getCpuDataPoints(http::Request& r, http::ResponseWriter& w);
void getMemoryDataPoints(http::Request& r, http::ResponseWriter& w);
void getDiskDataPoints(http::Request& r, http::ResponseWriter& w);
void getBlockDeviceDataPoints(http::Request& r, http::ResponseWriter& w);
void getCpuAlerts(http::Request& r, http::ResponseWriter& w);
void getMemoryAlerts(http::Request& r, http::ResponseWriter& w);
void getDiskAlerts(http::Request& r, http::ResponseWriter& w);
void getBlockDeviceAlerts(http::Request& r, http::ResponseWriter& w);

// Device pairing.
void generateAuthenticationUrl(http::Request& r, http::ResponseWriter& w);

// Settings and the job runner.
void getSettingsValue(http::Request& r, http::ResponseWriter& w);
void getJobRunnerStatus(http::Request& r, http::ResponseWriter& w);

// The answer of routes whose feature is not built yet: 501 {"message":"Not implemented"}.
void notImplemented(http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::ui
