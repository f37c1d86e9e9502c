// The recurring-container job: the program each pod of a recurring container's CronJob runs.
// It carries out one run of the recurring container named by CONTAINER_ID against the database
// of DATABASE_URL, exactly as the control plane does in process, and ends. It exits with 0 once
// the run has ended (its failures are in the log and the run record, and a run is never
// retried) and with 1 when no run could be started.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "base/background/recurring_runs.h"
#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/deps.h"
#include "base/logging/logging.h"
#include "base/logging/setup.h"
#include "base/protocol/resolver.h"
#include "lib/env/env.h"

namespace skyvane {
namespace {

// A run names its satellite mostly by address; one lookup at a time is plenty.
constexpr protocol::ResolverOptions resolverOptions{.threads = 1, .queue = 4};
// Queued alerts get this long to go out before the process ends.
constexpr std::chrono::seconds alertDrain(5);

void blockTerminationSignals(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Kubernetes sends SIGTERM when the job's pod is deleted: the run then ends at once and still
// gets its end time and the reason.
std::jthread stopOnTermination(const sigset_t& set, background::RecurringContainerRuns& runs) {
  return std::jthread([set, &runs](std::stop_token stop) {
    const timespec poll{.tv_sec = 0, .tv_nsec = 200'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&set, nullptr, &poll) > 0) {
        logging::Warn("Terminated, ending the run");
        runs.Stop();
        return;
      }
    }
  });
}

int runOnce(const config::Config& config, const std::string& containerId, const sigset_t& set) {
  const config::Database& d = config.database;
  auto db = database::SetupDatabase(
      /*migrate=*/false, d.url,
      pg::PoolLimits{.acquireTimeout = d.acquireTimeout,
                     .statementTimeout = d.statementTimeout,
                     .lockTimeout = d.lockTimeout,
                     .idleInTransactionTimeout = d.idleInTransactionTimeout});
  if (!db) {
    logging::Error("Failed to prepare the database", {{"error", db.error()}});
    return 1;
  }
  // The pool connects lazily; a database out of reach is a job that could not start, which
  // Kubernetes may retry, not a run.
  if (auto reachable = db->map->SelectInt("select 1"); !reachable) {
    logging::Error("Failed to prepare the database", {{"error", reachable.error()}});
    return 1;
  }
  protocol::Resolver resolver(resolverOptions);
  protocol::Limits limits = base::SatelliteLimits(config.satellite);
  limits.resolver = &resolver;
  background::RecurringContainerRuns runs(*db->map, limits);
  std::jthread watch = stopOnTermination(set, runs);
  runs.ExecuteRecurringContainer(containerId);
  return 0;
}

}  // namespace
}  // namespace skyvane

int main() {
  using namespace skyvane;
  sigset_t termination;
  blockTerminationSignals(termination);  // before any thread exists

  auto config = config::Load(config::ProcessEnvironment());
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().Text().c_str());
    return 1;
  }
  auto alerts = logging::SetupLogging(logging::SettingsFrom(*config));
  const std::string containerId = env::Get("CONTAINER_ID");
  int status = 1;
  if (containerId.empty()) {
    logging::Error("CONTAINER_ID is not set");
  } else {
    status = runOnce(*config, containerId, termination);
  }
  alerts->Stop(alertDrain);
  return status;
}
