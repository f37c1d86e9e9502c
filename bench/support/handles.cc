#include "bench/support/handles.h"

#include <algorithm>

namespace skyvane::bench {
namespace {

std::size_t sessionsOf(const database::Database& database) {
  return static_cast<std::size_t>(std::max(1, database.pool->Config().maxConns));
}

std::size_t orDefault(std::size_t chosen, std::size_t fallback) {
  return chosen > 0 ? chosen : fallback;
}

}  // namespace

Result<std::unique_ptr<Handles>> Handles::Open(const config::Config& config,
                                               database::Database& database,
                                               HandleOptions options) {
  auto conn = pg::ParseConnString(config.database.url);
  if (!conn) return std::unexpected(conn.error());
  return std::make_unique<Handles>(config, database, conn->params, options);
}

Handles::Handles(const config::Config& config, database::Database& database, pg::ConnParams params,
                 HandleOptions options)
    : config_(config),
      db_(*database.map),
      limits_(base::SatelliteLimits(config.satellite)),
      listener_(std::move(params)),
      serverList_(listener_),
      sysinfo_(db_, limits_, notifier_,
               {.parallelism = sessionsOf(database) * 4, .checks = sessionsOf(database)}),
      packages_(
          background::PackageNotices{
              .db = db_, .satellite = limits_, .notifier = notifier_, .mail = {}},
          {.parallelism = orDefault(options.packageParallelism, sessionsOf(database) * 4),
           .operations = sessionsOf(database) * 2}),
      firewall_(db_, limits_,
                {.parallelism = orDefault(options.firewallParallelism, sessionsOf(database) * 4)}) {
}

base::Deps Handles::Deps() {
  return base::Deps{.config = config_,
                    .db = db_,
                    .scheduler = scheduler_,
                    .sysinfo = sysinfo_,
                    .satellite = limits_,
                    .notifier = notifier_,
                    .listener = listener_,
                    .tasks = tasks_,
                    .packages = packages_,
                    .firewall = firewall_,
                    .serverList = serverList_};
}

}  // namespace skyvane::bench
