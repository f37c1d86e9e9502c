#pragma once

// The handles a benchmark hands its routes and jobs, built the way the application builds them
// (parallelism from the pool's size) unless a run names its own. Push notices are counted, not
// sent: the push service is outside what the benchmarks measure.

#include <atomic>
#include <memory>

#include "base/background/firewall_push.h"
#include "base/background/packages.h"
#include "base/background/scheduler.h"
#include "base/background/sysinfo.h"
#include "base/background/tasks.h"
#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/database/server_list_cache.h"
#include "base/deps.h"
#include "base/navari/notifier.h"

namespace skyvane::bench {

class CountingNotifier : public navari::Notifier {
 public:
  Status NotifyAlert(const database::AlertEntry&) override { return count(); }
  Status NotifyUpdates(const database::Server&, int) override { return count(); }
  Status NotifyUpdateFailure(const database::Server&) override { return count(); }
  Status NotifyUpdateSuccess(const database::Server&) override { return count(); }
  long Sent() const { return sent_; }

 private:
  Status count() {
    ++sent_;
    return {};
  }
  std::atomic<long> sent_{0};
};

struct HandleOptions {
  std::size_t packageParallelism = 0;   // 0: four per pooled session, as the application
  std::size_t firewallParallelism = 0;  // 0: four per pooled session, as the application
};

class Handles {
 public:
  // Fails when the database address does not parse.
  static Result<std::unique_ptr<Handles>> Open(const config::Config& config,
                                               database::Database& database,
                                               HandleOptions options = {});

  base::Deps Deps();
  CountingNotifier& Notifier() { return notifier_; }
  background::SysinfoRefresh& Sysinfo() { return sysinfo_; }
  background::PackageRefresh& Packages() { return packages_; }
  background::FirewallPush& Firewall() { return firewall_; }

  Handles(const config::Config& config, database::Database& database, pg::ConnParams params,
          HandleOptions options);

 private:
  const config::Config& config_;
  database::DbMap& db_;
  const protocol::Limits limits_;
  CountingNotifier notifier_;
  background::Scheduler scheduler_;
  pg::ChannelListener listener_;
  database::ServerListCache serverList_;
  background::Tasks tasks_;
  // Last: their destructors wait for what they run, which uses the members above.
  background::SysinfoRefresh sysinfo_;
  background::PackageRefresh packages_;
  background::FirewallPush firewall_;
};

}  // namespace skyvane::bench
