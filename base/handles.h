#pragma once

// The handles that handlers and jobs reach (see deps.h), built in one place for the process, the
// tests and the benchmarks, so all three run the same wiring: one channel listener, one resolver
// pool, the background jobs with their parallelism from the database pool's size. The caller
// keeps what lies outside: the configuration, the database and the push notifier.
//
//   auto handles = base::Handles::Build(config, database, notifier);
//   api::SetupApiRouter(router, (*handles)->AsDeps());
//   ...
//   (*handles)->Shutdown(deadline);   // the destructor does it at once otherwise

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/deps.h"
#include "base/metrics/process_metrics.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"
#include "lib/k8s/in_cluster.h"

namespace skyvane::activity {
class Recorder;
}  // namespace skyvane::activity

namespace skyvane::protocol {
class Resolver;
}  // namespace skyvane::protocol

namespace skyvane::background {
class InProcessRecurringContainers;
class RecurringContainerRuns;
class RecurringContainerScheduling;
class SharedJobs;
class RecurringContainerWatch;
}  // namespace skyvane::background

namespace skyvane::base {

// What a test or a benchmark may choose differently from the process.
struct HandleOptions {
  // The listener's database; empty: the configuration's.
  std::string databaseUrl;
  // Limits of satellite exchanges; nullopt: from the configuration. The resolver is set by the
  // handles either way.
  std::optional<protocol::Limits> satellite;
  // Zero: four per pooled session, since a refresh or a push mostly waits for its satellite.
  std::size_t sysinfoParallelism = 0;
  std::size_t packageParallelism = 0;
  std::size_t firewallParallelism = 0;
  // Where the cluster is when recurring containers run as CronJobs (STANDALONE false);
  // nullopt: the pod's own service account and the API server from the configuration.
  std::optional<k8s::InCluster> cluster;
};

class Handles {
 public:
  // `config`, `database` and `notifier` outlive the handles. Fails when the database address
  // does not parse.
  static Result<std::unique_ptr<Handles>> Build(const config::Config& config,
                                                database::Database& database,
                                                navari::Notifier& notifier,
                                                HandleOptions options = {});
  // Shutdown with no grace.
  ~Handles();
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  const Deps& AsDeps() const { return *deps_; }

  // The process's metrics; the jobs, exchanges and queues above count into them.
  ProcessMetrics& Metrics() { return *metrics_; }

  // The limits every exchange reads; a test may shorten them after building.
  protocol::Limits& Satellite() { return satellite_; }
  pg::ChannelListener& Listener() { return *listener_; }
  database::ServerListCache& ServerList() { return *serverList_; }
  background::Scheduler& Scheduler() { return *scheduler_; }
  background::SysinfoRefresh& Sysinfo() { return *sysinfo_; }
  background::PackageRefresh& Packages() { return *packages_; }
  background::FirewallPush& Firewall() { return *firewall_; }
  background::RelayPush& Relay() { return *relay_; }
  background::Tasks& Tasks() { return *tasks_; }
  background::RecurringContainerRuns& RecurringRuns() { return *recurringRuns_; }
  // The refreshes as this process's share of the fleet's; started by the application.
  background::SharedJobs& Shared() { return *shared_; }
  // The in-process schedules; they stay empty when recurring containers run as CronJobs.
  background::InProcessRecurringContainers& Recurring() { return *recurring_; }
  // In process mode, starts following the changes other processes make to recurring
  // containers; does nothing when they run as CronJobs.
  void FollowRecurringChanges();
  activity::Recorder& Activity() { return *activity_; }

  // Ends the scheduler, lets the jobs and tasks in flight run until `deadline`, then ends
  // their exchanges and waits for them; closes the listener and the resolver last. Safe to call
  // more than once.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  Handles(const config::Config& config, database::Database& database, navari::Notifier& notifier,
          pg::ConnParams listenerParams, const HandleOptions& options);
  void stopJobs();
  // Reads the pool, the servers' online counts and the queues at every scrape.
  void watch(const pg::Pool& pool, const navari::Notifier& notifier);

  // Destroyed bottom up: the jobs before the listener and the resolver they use.
  const config::Config& config_;
  database::DbMap& db_;
  std::unique_ptr<ProcessMetrics> metrics_;  // first made, last gone: everything counts into it
  // Before the jobs, so it outlives them: they record their outcomes into it.
  std::unique_ptr<activity::Recorder> activity_;
  std::unique_ptr<protocol::Resolver> resolver_;
  protocol::Limits satellite_;
  std::unique_ptr<pg::ChannelListener> listener_;
  std::unique_ptr<database::ServerListCache> serverList_;
  std::unique_ptr<database::SeriesCache> series_;
  std::unique_ptr<background::SysinfoRefresh> sysinfo_;
  std::unique_ptr<background::PackageRefresh> packages_;
  std::unique_ptr<background::FirewallPush> firewall_;
  std::unique_ptr<background::RecurringContainerRuns> recurringRuns_;  // its runs are jobs
  std::unique_ptr<background::RelayPush> relay_;
  std::unique_ptr<background::SharedJobs> shared_;  // queues into the refreshes above
  std::unique_ptr<background::Scheduler> scheduler_;
  std::unique_ptr<background::InProcessRecurringContainers> recurring_;
  std::unique_ptr<background::RecurringContainerWatch> recurringWatch_;  // in process mode
  std::unique_ptr<background::RecurringContainerScheduling> cronJobs_;   // STANDALONE false
  std::unique_ptr<background::Tasks> tasks_;
  std::unique_ptr<Deps> deps_;
  bool shutDown_ = false;
};

}  // namespace skyvane::base
