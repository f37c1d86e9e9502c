#include "base/api/ui/router.h"

#include "base/api/auth.h"
#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/ui/handlers.h"
#include "base/database/server_list_cache.h"
#include "lib/compose/compose.h"
#include "lib/http/router.h"

namespace skyvane::api::ui {
namespace {

// Binds a handler to the application's handles, which outlive the router.
class Bind {
 public:
  explicit Bind(const base::Deps& deps) : deps_(deps) {}
  http::Handler operator()(void (*handler)(const base::Deps&, http::Request&,
                                           http::ResponseWriter&)) const {
    return [&deps = deps_, handler](http::Request& r, http::ResponseWriter& w) {
      handler(deps, r, w);
    };
  }

 private:
  const base::Deps& deps_;
};

using common::BodyKeys;
using common::Both;
using common::RouteVars;

// Puts a route's changes into the activity trail under `action`.
class Trail {
 public:
  explicit Trail(activity::Recorder& recorder) : recorder_(recorder) {}
  http::Middleware operator()(const char* action, common::Describe describe = {}) const {
    return common::Track(recorder_, action, std::move(describe));
  }

 private:
  activity::Recorder& recorder_;
};

// The body of POST .../execute is a JSON text naming the command.
nlohmann::json commandOf(const http::Request& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_string()) return nlohmann::json::object();
  return {{"command", body}};
}

const common::Describe unitVar = RouteVars({{"unit", "unitName"}});
const common::Describe groupVar = RouteVars({{"group", "group"}});
const common::Describe recurringVar = RouteVars({{"containerId", "containerId"}});
const common::Describe recurringKeys = BodyKeys({"name", "schedule", "suspended"});
const common::Describe ruleKeys = BodyKeys({"addRules", "removeRules"});

// A change an operator makes shows in the next server list this process answers, without
// waiting for PostgreSQL's change notice to arrive. The answer is sent after this returns.
http::Middleware forgetServerListAfterWrites(database::ServerListCache& cache) {
  return [&cache](http::Handler next) -> http::Handler {
    return [&cache, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      next(r, w);
      if (r.method != "GET") cache.Invalidate();
    };
  };
}

// /api/management/server/{machineId}: behind the management group's steps, then WithServer.
void perServerRoutes(http::Router& s, const Bind& h, const Trail& t, database::DbMap& db) {
  s.Use(common::WithServer(db));
  s.Path("").Methods("GET").Handler(h(getServerDetails));
  s.Path("").Methods("PUT").Handler(
      t("server.update", BodyKeys({"serverName", "billingPeriod", "cost"}))(h(updateServer)));
  s.Path("").Methods("DELETE").Handler(t("server.delete")(h(deleteServer)));
  s.Path("/execute").Methods("POST").Handler(t("server.command", commandOf)(h(sendCommand)));
  s.Path("/auto-update").Methods("PUT").Handler(t("autoupdate.enable")(h(enableAutoUpdates)));
  s.Path("/auto-update").Methods("DELETE").Handler(t("autoupdate.disable")(h(disableAutoUpdates)));
  s.Path("/relay").Methods("PUT").Handler(
      t("relay.assign", BodyKeys({"relayServerId", "relayClientId"}))(h(updateRelayClient)));
  s.Path("/firewall").Methods("GET").Handler(h(getServerRules));
  s.Path("/firewall").Methods("PUT").Handler(t("firewall.enable")(h(enableFirewall)));
  s.Path("/firewall").Methods("DELETE").Handler(t("firewall.disable")(h(disableFirewall)));
  s.Path("/firewall/sync").Methods("PUT").Handler(t("firewall.sync.enable")(h(enableFirewallSync)));
  s.Path("/firewall/sync")
      .Methods("DELETE")
      .Handler(t("firewall.sync.disable")(h(disableFirewallSync)));
  s.Path("/firewall/rules").Methods("PUT").Handler(t("firewall.rules", ruleKeys)(h(updateRules)));
  s.Path("/package/installed").Methods("GET").Handler(h(getInstalledPackages));
  s.Path("/package/available").Methods("GET").Handler(h(getAvailablePackages));
  s.Path("/package/transaction")
      .Methods("PUT")
      .Handler(t("package.transaction",
                 BodyKeys({"update", "install", "uninstall"}))(h(performPackageTransaction)));
  s.Path("/container").Methods("GET").Handler(h(getContainerGroups));
  // A group's definition may carry credentials in its environment: only its name is kept.
  s.Path("/container")
      .Methods("POST")
      .Handler(t("container.create", BodyKeys({"group"}))(h(createContainerGroup)));
  s.Path("/container/{group}")
      .Methods("PUT")
      .Handler(t("container.reconfigure", groupVar)(h(reconfigureContainerGroup)));
  s.Path("/container/{group}").Methods("GET").Handler(h(getContainerGroupStatus));
  s.Path("/container/{group}")
      .Methods("DELETE")
      .Handler(t("container.delete", groupVar)(h(deleteContainerGroup)));
  s.Path("/container/{group}/pull")
      .Methods("PUT")
      .Handler(t("container.pull", groupVar)(h(updateContainerGroup)));
  s.Path("/container/{group}/start")
      .Methods("PUT")
      .Handler(t("container.start", groupVar)(h(startContainerGroup)));
  s.Path("/container/{group}/stop")
      .Methods("PUT")
      .Handler(t("container.stop", groupVar)(h(stopContainerGroup)));
  s.Path("/container/{group}/restart")
      .Methods("PUT")
      .Handler(t("container.restart", groupVar)(h(restartContainerGroup)));
  s.Path("/container/{group}/{container}/logs").Methods("GET").Handler(h(getContainerLogs));
  s.Path("/container-recurring").Methods("GET").Handler(h(getRecurringContainers));
  s.Path("/container-recurring")
      .Methods("POST")
      .Handler(t("recurring.create", recurringKeys)(h(createRecurringContainer)));
  s.Path("/container-recurring/{containerId}")
      .Methods("PUT")
      .Handler(
          t("recurring.update", Both(recurringVar, recurringKeys))(h(updateRecurringContainer)));
  s.Path("/container-recurring/{containerId}")
      .Methods("DELETE")
      .Handler(t("recurring.delete", recurringVar)(h(deleteRecurringContainer)));
  s.Path("/container-recurring/{containerId}/runs")
      .Methods("GET")
      .Handler(h(getRecurringContainerRuns));
  s.Path("/container-recurring/{containerId}/runs/{runId}/logs")
      .Methods("GET")
      .Handler(h(getRecurringContainerRunLogs));
  s.Path("/log").Methods("GET").Handler(h(getLogs));
  s.Path("/log").Methods("DELETE").Handler(h(clearLog));
  s.Path("/systemctl").Methods("GET").Handler(h(getUnits));
  s.Path("/systemctl/{unitName}/restart")
      .Methods("PUT")
      .Handler(t("unit.restart", unitVar)(h(restartUnit)));
  s.Path("/systemctl/{unitName}/start")
      .Methods("PUT")
      .Handler(t("unit.start", unitVar)(h(startUnit)));
  s.Path("/systemctl/{unitName}/stop").Methods("PUT").Handler(t("unit.stop", unitVar)(h(stopUnit)));
  s.Path("/systemctl/{unitName}/enable")
      .Methods("PUT")
      .Handler(t("unit.enable", unitVar)(h(enableUnit)));
  s.Path("/systemctl/{unitName}/disable")
      .Methods("PUT")
      .Handler(t("unit.disable", unitVar)(h(disableUnit)));
  s.Path("/systemctl/{unitName}/logs").Methods("GET").Handler(h(getUnitLogs));
}

// /api/management: guard, JSON. The per-server group is tried before the two fleet-wide server
// routes; those still match because no per-server route takes their remaining path.
void managementRoutes(http::Router& m, const base::Deps& deps, const Bind& h,
                      const http::Middleware& contentTypeJson) {
  const Trail t(deps.activity);
  m.Path("/server").Methods("GET").Handler(h(getServerList));
  perServerRoutes(m.PathPrefix("/server/{machineId}").Subrouter(), h, t, deps.db);
  m.Path("/server/docker/compose")
      .Methods("POST")
      .Handler(h(convertDockerCompose))
      .MaxBodyBytes(compose::Limits{}.maxDocumentBytes);
  m.Path("/server/all/package/update")
      .Methods("PUT")
      .Handler(t("package.update_all")(h(updateAllServers)));
  m.Path("/navari/device").Methods("GET").Handler(h(getNavariDevices));
  m.Path("/navari/device/{id}")
      .Methods("DELETE")
      .Handler(t("device.revoke", RouteVars({{"deviceId", "id"}}))(h(deleteNavariDevice)));
  m.Path("/activity").Methods("GET").Handler(h(getActivity));
  m.Path("/activity.csv").Methods("GET").Handler(h(getActivityCsv));
  if (deps.config.kubernetes.standalone) {
    m.Path("/jobrunner").Methods("GET").Handler(h(getJobRunnerStatus));
  }
  // Global firewall rules add the JSON step once more on top of the group's.
  http::Router& globalFirewall = m.PathPrefix("/global-firewall").Subrouter();
  globalFirewall.Use(contentTypeJson);
  globalFirewall.Path("").Methods("GET").Handler(h(getGlobalRules));
  globalFirewall.Path("").Methods("PUT").Handler(
      t("firewall.global", ruleKeys)(h(updateGlobalRules)));
}

// /api/analytics/{machineId}: the server is looked up before the caller is authenticated.
void analyticsRoutes(http::Router& a, const Bind& h) {
  a.Path("/cpu").Methods("GET").Handler(h(getCpuDataPoints));
  a.Path("/memory").Methods("GET").Handler(h(getMemoryDataPoints));
  a.Path("/disk").Methods("GET").Handler(h(getDiskDataPoints));
  a.Path("/block-device").Methods("GET").Handler(h(getBlockDeviceDataPoints));
  a.Path("/cpu/alerts").Methods("GET").Handler(h(getCpuAlerts));
  a.Path("/memory/alerts").Methods("GET").Handler(h(getMemoryAlerts));
  a.Path("/disk/alerts").Methods("GET").Handler(h(getDiskAlerts));
  a.Path("/block-device/alerts").Methods("GET").Handler(h(getBlockDeviceAlerts));
}

}  // namespace

void SetupRoutes(http::Router& router, const base::Deps& deps, http::Middleware authenticate,
                 http::Middleware contentTypeJson) {
  const Bind h(deps);
  // Each group gets a guard of its own; they all judge callers alike.
  auto guard = [&] { return authorizationMiddleware(deps.db, authenticate); };

  http::Router& management = router.PathPrefix("/api/management").Subrouter();
  management.Use(guard(), contentTypeJson, forgetServerListAfterWrites(deps.serverList));
  managementRoutes(management, deps, h, contentTypeJson);

  // Event streams set their own content type.
  http::Router& streaming = router.PathPrefix("/api/streaming").Subrouter();
  streaming.Use(guard());
  http::Router& streamingServer = streaming.PathPrefix("/server/{machineId}").Subrouter();
  streamingServer.Use(common::WithServer(deps.db));
  streamingServer.Path("/systemctl/{unitName}/logs").Methods("GET").Handler(h(streamUnitLogs));
  streamingServer.Path("/docker/{group}/{container}/logs")
      .Methods("GET")
      .Handler(h(streamContainerLogs));

  http::Router& analytics = router.PathPrefix("/api/analytics/{machineId}").Subrouter();
  analytics.Use(common::WithServer(deps.db), guard(), contentTypeJson);
  analyticsRoutes(analytics, h);

  router.Path("/api/settings/{key}").Methods("GET").Handler(guard()(h(getSettingsValue)));

  http::Router& relay = router.PathPrefix("/api/relay/client").Subrouter();
  relay.Use(guard(), contentTypeJson);
  relay.Path("").Methods("GET").Handler(h(getRelayClients));
  relay.Path("/available").Methods("GET").Handler(h(getAvailableRelayClients));

  streaming.Path("/navari/login").Methods("GET").Handler(h(generateAuthenticationUrl));
}

}  // namespace skyvane::api::ui
