#pragma once

// The handles the application object hands to handlers and jobs, built for a test on a
// migrated scratch database: the same wiring the process uses, with settings a test may change
// before building routers from it.
//
//   TestDeps app(Url());
//   app.config.registrationKey = "key";
//   api::satellite::SetupRoutes(router, app.Deps());

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/background/firewall_push.h"
#include "base/background/packages.h"
#include "base/background/scheduler.h"
#include "base/background/sysinfo.h"
#include "base/background/tasks.h"
#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/database/server_list_cache.h"
#include "base/deps.h"
#include "tests/support/recording_notifier.h"

namespace skyvane::testing {

class TestDeps {
 public:
  // Migrates the database at `url` (pool parameters allowed) unless `migrate` is false; fails
  // the test when it cannot.
  explicit TestDeps(const std::string& url, const pg::PoolLimits& limits = {}, bool migrate = true,
                    background::SysinfoOptions sysinfo = {}) {
    auto db = database::SetupDatabase(migrate, url, limits);
    EXPECT_TRUE(db) << db.error().Text();
    if (!db) return;
    db_ = std::move(*db);
    auto params = pg::ParseConnString(url);
    EXPECT_TRUE(params) << params.error().Text();
    if (!params) return;
    listener_ = std::make_unique<pg::ChannelListener>(params->params);
    // A listener of its own, so tests count the pairing streams' subscriptions alone.
    serverListListener_ = std::make_unique<pg::ChannelListener>(params->params);
    serverList_ = std::make_unique<database::ServerListCache>(*serverListListener_);
    sysinfo_ = std::make_unique<background::SysinfoRefresh>(*db_.map, satellite, notifier, sysinfo);
    firewall_ = std::make_unique<background::FirewallPush>(*db_.map, satellite,
                                                           background::FirewallPushOptions{});
    scheduler_ = std::make_unique<background::Scheduler>();
    packages_ = std::make_unique<background::PackageRefresh>(
        background::PackageNotices{
            .db = *db_.map, .satellite = satellite, .notifier = notifier, .mail = {}},
        background::PackageRefreshOptions{.parallelism = 4, .operations = 4});
    deps_ = std::make_unique<base::Deps>(base::Deps{.config = config,
                                                    .db = *db_.map,
                                                    .scheduler = *scheduler_,
                                                    .sysinfo = *sysinfo_,
                                                    .satellite = satellite,
                                                    .notifier = notifier,
                                                    .listener = *listener_,
                                                    .tasks = tasks_,
                                                    .packages = *packages_,
                                                    .firewall = *firewall_,
                                                    .serverList = *serverList_});
  }
  ~TestDeps() {
    if (sysinfo_) sysinfo_->Stop();
    tasks_.Stop();
    tasks_.Wait();
    if (packages_) {
      packages_->Stop();
      packages_->Wait();
    }
    if (firewall_) firewall_->Stop();
  }

  bool Ok() const { return deps_ != nullptr; }
  const base::Deps& Deps() const { return *deps_; }
  database::DbMap& Db() { return *db_.map; }
  pg::Pool& Pool() { return *db_.pool; }
  background::SysinfoRefresh& Sysinfo() { return *sysinfo_; }
  pg::ChannelListener& Listener() { return *listener_; }
  // Waits until the work started by requests (202 answers) has finished.
  void WaitForTasks() { tasks_.Wait(); }
  // Package work started by requests; tests wait for it with Wait().
  background::PackageRefresh& Packages() { return *packages_; }
  background::FirewallPush& Firewall() { return *firewall_; }
  database::ServerListCache& ServerList() { return *serverList_; }

  config::Config config;
  // Records the push messages instead of sending them.
  RecordingNotifier notifier;
  // Short limits: a silent fake satellite must not hold a test for minutes.
  protocol::Limits satellite{.connectTimeout = std::chrono::seconds(2),
                             .exchangeTimeout = std::chrono::seconds(3)};

 private:
  database::Database db_;
  std::unique_ptr<pg::ChannelListener> listener_;
  std::unique_ptr<pg::ChannelListener> serverListListener_;
  std::unique_ptr<database::ServerListCache> serverList_;
  std::unique_ptr<background::SysinfoRefresh> sysinfo_;
  std::unique_ptr<background::PackageRefresh> packages_;
  std::unique_ptr<background::FirewallPush> firewall_;
  std::unique_ptr<background::Scheduler> scheduler_;
  background::Tasks tasks_;
  std::unique_ptr<base::Deps> deps_;
};

}  // namespace skyvane::testing
