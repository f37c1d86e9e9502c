#include "base/api/ui/handlers.h"

// Routes whose feature is not built yet answer 501 until their handler lands here.

namespace skyvane::api::ui {

// Relay.
void updateRelayClient(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getRelayClients(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getAvailableRelayClients(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Firewall.
void getServerRules(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void enableFirewall(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void disableFirewall(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void enableFirewallSync(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void disableFirewallSync(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void updateRules(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getGlobalRules(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void updateGlobalRules(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Packages and the operation log.
void getInstalledPackages(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getAvailablePackages(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void performPackageTransaction(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void updateAllServers(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getLogs(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void clearLog(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Container groups and their logs.
void getContainerGroups(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void createContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void reconfigureContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getContainerGroupStatus(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void deleteContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void updateContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void startContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void stopContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void restartContainerGroup(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getContainerLogs(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void convertDockerCompose(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void streamContainerLogs(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Recurring containers.
void getRecurringContainers(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void createRecurringContainer(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void updateRecurringContainer(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void deleteRecurringContainer(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getRecurringContainerRuns(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getRecurringContainerRunLogs(http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Systemd units.
void getUnits(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void restartUnit(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void startUnit(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void stopUnit(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void enableUnit(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void disableUnit(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getUnitLogs(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void streamUnitLogs(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Measurements and alerts.
void getCpuDataPoints(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getMemoryDataPoints(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getDiskDataPoints(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getBlockDeviceDataPoints(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getCpuAlerts(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getMemoryAlerts(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getDiskAlerts(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void getBlockDeviceAlerts(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

// Device pairing.
void generateAuthenticationUrl(http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }

}  // namespace skyvane::api::ui
