#pragma once

// The handlers SetupRoutes mounts. Each receives the application's handles; handlers behind
// WithServer find the server in the request.

#include "base/deps.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::ui {

// Servers.
void getServerList(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getServerDetails(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateServer(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void deleteServer(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void sendCommand(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void enableAutoUpdates(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void disableAutoUpdates(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Paired phones.
void getNavariDevices(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void deleteNavariDevice(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Relay.
void updateRelayClient(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getRelayClients(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getAvailableRelayClients(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Firewall.
void getServerRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void enableFirewall(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void disableFirewall(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void enableFirewallSync(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void disableFirewallSync(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getGlobalRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateGlobalRules(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Packages and the operation log.
void getInstalledPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getAvailablePackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void performPackageTransaction(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateAllServers(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void clearLog(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Container groups and their logs.
void getContainerGroups(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void createContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void reconfigureContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getContainerGroupStatus(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void deleteContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void startContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void stopContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void restartContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getContainerLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void convertDockerCompose(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void streamContainerLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Recurring containers.
void getRecurringContainers(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void createRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void updateRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void deleteRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getRecurringContainerRuns(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getRecurringContainerRunLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Systemd units.
void getUnits(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void restartUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void startUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void stopUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void enableUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void disableUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getUnitLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void streamUnitLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Measurements and alerts.
void getCpuDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getMemoryDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getDiskDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getBlockDeviceDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getCpuAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getMemoryAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getDiskAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getBlockDeviceAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Device pairing.
void generateAuthenticationUrl(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// The activity trail: a page of entries as JSON, or every entry of a filter as CSV.
void getActivity(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getActivityCsv(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

// Settings and the job runner.
void getSettingsValue(const base::Deps& d, http::Request& r, http::ResponseWriter& w);
void getJobRunnerStatus(const base::Deps& d, http::Request& r, http::ResponseWriter& w);

}  // namespace skyvane::api::ui
