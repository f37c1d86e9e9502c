#pragma once

// The handles a benchmark hands its routes and jobs, built by the application's own builder
// (parallelism from the pool's size) unless a run names its own. Push notices are counted, not
// sent: the push service is outside what the benchmarks measure.

#include <atomic>
#include <memory>

#include "base/background/firewall_push.h"
#include "base/background/packages.h"
#include "base/background/sysinfo.h"
#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/deps.h"
#include "base/handles.h"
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

// The application's handles (base::Handles, as the process builds them) with the counting
// notifier in place of the push service.
class Handles {
 public:
  // Fails when the database address does not parse.
  static Result<std::unique_ptr<Handles>> Open(const config::Config& config,
                                               database::Database& database,
                                               base::HandleOptions options = {});

  base::Deps Deps() { return handles_->AsDeps(); }
  CountingNotifier& Notifier() { return *notifier_; }
  background::SysinfoRefresh& Sysinfo() { return handles_->Sysinfo(); }
  background::PackageRefresh& Packages() { return handles_->Packages(); }
  background::FirewallPush& Firewall() { return handles_->Firewall(); }

 private:
  Handles() = default;
  std::unique_ptr<CountingNotifier> notifier_;
  std::unique_ptr<base::Handles> handles_;  // last: its jobs use the notifier
};

}  // namespace skyvane::bench
