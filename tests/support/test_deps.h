#pragma once

// The handles the application object hands to handlers and jobs, built for a test on a
// migrated scratch database by the process's own builder (base::Handles), with settings a test
// may change before building routers from it.
//
//   TestDeps app(Url());
//   app.config.registrationKey = "key";
//   api::satellite::SetupRoutes(router, app.Deps());

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/activity/recorder.h"
#include "base/background/firewall_push.h"
#include "base/background/packages.h"
#include "base/background/recurring_in_process.h"
#include "base/background/recurring_runs.h"
#include "base/background/relay_push.h"
#include "base/background/scheduler.h"
#include "base/background/sysinfo.h"
#include "base/background/tasks.h"
#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/database/server_list_cache.h"
#include "base/deps.h"
#include "base/handles.h"
#include "tests/support/recording_notifier.h"

namespace skyvane::testing {

class TestDeps {
 public:
  // Migrates the database at `url` (pool parameters allowed) unless `migrate` is false; fails
  // the test when it cannot.
  // With `cluster`, recurring containers run as CronJobs of that cluster (STANDALONE false).
  explicit TestDeps(const std::string& url, const pg::PoolLimits& limits = {}, bool migrate = true,
                    std::optional<k8s::InCluster> cluster = std::nullopt) {
    config.kubernetes.standalone = !cluster.has_value();
    auto db = database::SetupDatabase(migrate, url, limits);
    EXPECT_TRUE(db) << db.error().Text();
    if (!db) return;
    db_ = std::move(*db);
    // Short limits: a silent fake satellite must not hold a test for minutes.
    auto handles = base::Handles::Build(
        config, db_, notifier,
        {.databaseUrl = url,
         .satellite = protocol::Limits{.connectTimeout = std::chrono::seconds(2),
                                       .exchangeTimeout = std::chrono::seconds(3)},
         .cluster = std::move(cluster)});
    EXPECT_TRUE(handles) << handles.error().Text();
    if (handles) handles_ = std::move(*handles);
  }

  bool Ok() const { return handles_ != nullptr; }
  const base::Deps& Deps() const { return handles_->AsDeps(); }
  database::DbMap& Db() { return *db_.map; }
  pg::Pool& Pool() { return *db_.pool; }
  // The limits every satellite exchange reads; a test may change them.
  protocol::Limits& Satellite() { return handles_->Satellite(); }
  background::SysinfoRefresh& Sysinfo() { return handles_->Sysinfo(); }
  pg::ChannelListener& Listener() { return handles_->Listener(); }
  // Waits until the work started by requests (202 answers) has finished.
  void WaitForTasks() { handles_->Tasks().Wait(); }
  // Package work started by requests; tests wait for it with Wait().
  background::PackageRefresh& Packages() { return handles_->Packages(); }
  background::FirewallPush& Firewall() { return handles_->Firewall(); }
  background::RelayPush& Relay() { return handles_->Relay(); }
  database::ServerListCache& ServerList() { return handles_->ServerList(); }
  background::Scheduler& Scheduler() { return handles_->Scheduler(); }
  background::InProcessRecurringContainers& Recurring() { return handles_->Recurring(); }
  void FollowRecurringChanges() { handles_->FollowRecurringChanges(); }
  background::RecurringContainerRuns& RecurringRuns() { return handles_->RecurringRuns(); }
  base::ProcessMetrics& Metrics() { return handles_->Metrics(); }
  // The writer of activity entries; tests Flush it before they read the table.
  activity::Recorder& Activity() { return handles_->Activity(); }

  config::Config config;
  // Records the push messages instead of sending them.
  RecordingNotifier notifier;

 private:
  database::Database db_;
  std::unique_ptr<base::Handles> handles_;  // last: its jobs use everything above
};

}  // namespace skyvane::testing
