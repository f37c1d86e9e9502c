#include "base/api/ui/handlers.h"

// Routes whose feature is not built yet answer 501 until their handler lands here.

namespace skyvane::api::ui {

// Relay.
void updateRelayClient(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRelayClients(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getAvailableRelayClients(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Packages and the operation log.
void getInstalledPackages(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getAvailablePackages(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void performPackageTransaction(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void updateAllServers(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) { notImplemented(r, w); }
void clearLog(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Container groups and their logs.
void getContainerGroups(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void createContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void reconfigureContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getContainerGroupStatus(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void deleteContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void updateContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void startContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void stopContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void restartContainerGroup(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getContainerLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void convertDockerCompose(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void streamContainerLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Recurring containers.
void getRecurringContainers(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void createRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void updateRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void deleteRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRecurringContainerRuns(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRecurringContainerRunLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Systemd units.
void getUnits(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void restartUnit(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void startUnit(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void stopUnit(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void enableUnit(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void disableUnit(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getUnitLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void streamUnitLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Measurements and alerts.
void getCpuDataPoints(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getMemoryDataPoints(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getDiskDataPoints(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getBlockDeviceDataPoints(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getCpuAlerts(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getMemoryAlerts(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getDiskAlerts(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getBlockDeviceAlerts(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

// Device pairing.
void generateAuthenticationUrl(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

}  // namespace skyvane::api::ui
