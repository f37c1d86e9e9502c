#include "base/app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/background/datapoints.h"
#include "base/logging/logging.h"
#include "base/logging/setup.h"
#include "base/navari/firebase.h"
#include "base/server.h"
#include "lib/dotenv/dotenv.h"

namespace skyvane::base {
namespace {

http::ServerOptions serverOptions(const config::Http& http, const http::Router& router) {
  http::ServerOptions options;
  options.address = http.listenAddress;
  options.max_body_bytes = http.maxBodyBytes;
  options.idle_timeout = http.idleTimeout;
  options.header_timeout = http.headerTimeout;
  options.body_timeout = http.bodyTimeout;
  options.max_connections = http.maxConnections;
  options.max_connections_per_client = http.maxConnectionsPerClient;
  options.body_limit = router.AsBodyLimit();
  options.error_log = [](std::string_view message) {
    logging::Warn("HTTP server failure", {{"error", message}});
  };
  return options;
}

background::SysinfoOptions sysinfoOptions(const database::Database& db) {
  // A few refreshes per pooled session: a refresh mostly waits for its satellite.
  const auto sessions = static_cast<std::size_t>(std::max(1, db.pool->Config().maxConns));
  return background::SysinfoOptions{.parallelism = sessions * 4, .checks = sessions};
}

background::PackageNotices packageNotices(database::DbMap& db, const protocol::Limits& satellite,
                                          navari::Notifier& notifier,
                                          const config::Config& config) {
  return background::PackageNotices{
      .db = db, .satellite = satellite, .notifier = notifier, .mail = mailer::OptionsFrom(config)};
}

background::PackageRefreshOptions packageRefreshOptions(const database::Database& db) {
  // Bounded by the pool like the other background work: with 4 sessions, 16 refreshes at once
  // leave over 5 s for each of 10,000 servers in the hour, and 8 package operations started by
  // requests cannot take every session from enrolments and the console.
  const auto sessions = static_cast<std::size_t>(std::max(1, db.pool->Config().maxConns));
  return background::PackageRefreshOptions{.parallelism = sessions * 4, .operations = sessions * 2};
}

background::FirewallPushOptions firewallPushOptions(const database::Database& db) {
  // A push holds a session only to read the server's rules; the rest is waiting for its
  // satellite.
  const auto sessions = static_cast<std::size_t>(std::max(1, db.pool->Config().maxConns));
  return background::FirewallPushOptions{.parallelism = sessions * 4};
}

logging::Settings logSettings(const config::Config& config) {
  logging::Settings settings;
  settings.level = logging::LevelFromSetting(config.logLevel);
  settings.ntfy = ntfy::Options{.server = config.ntfy.server,
                                .user = config.ntfy.user,
                                .password = config.ntfy.password,
                                .topic = config.ntfy.topic,
                                .environment = config.env,
                                .caFile = config.sslCertFile};
  return settings;
}

}  // namespace

Result<std::unique_ptr<App>> App::Initialize(bool migrate) {
  // A missing or unreadable file is fine: the environment may carry everything.
  (void)dotenv::Load("../.env");
  (void)dotenv::Load(".env");
  auto config = config::Load(config::ProcessEnvironment());
  if (!config) return std::unexpected(config.error());
  return Initialize(std::move(*config), migrate);
}

Result<std::unique_ptr<App>> App::Initialize(config::Config config, bool migrate) {
  auto alerts = logging::SetupLogging(logSettings(config));

  logging::Info("Preparing the database");
  const config::Database& d = config.database;
  auto db = database::SetupDatabase(
      migrate, d.url,
      pg::PoolLimits{.acquireTimeout = d.acquireTimeout,
                     .statementTimeout = d.statementTimeout,
                     .lockTimeout = d.lockTimeout,
                     .idleInTransactionTimeout = d.idleInTransactionTimeout});
  if (!db) return std::unexpected(db.error());

  // Pairing streams and the server list's change notices wait on a session of their own.
  auto conn = pg::ParseConnString(d.url);
  if (!conn) return std::unexpected(conn.error());
  auto listener = std::make_unique<pg::ChannelListener>(conn->params, d.statementTimeout);

  logging::Info("Setting up firebase");
  auto notifier = navari::SetupFirebase(config, *db->map);
  if (!notifier) return std::unexpected(notifier.error());

  return std::unique_ptr<App>(new App(std::move(config), std::move(alerts), std::move(*db),
                                      std::move(listener), std::move(*notifier)));
}

App::App(config::Config config, std::shared_ptr<logging::AlertWorker> alerts,
         database::Database database, std::unique_ptr<pg::ChannelListener> listener,
         std::unique_ptr<navari::Notifier> notifier)
    : config_(std::move(config)),
      alerts_(std::move(alerts)),
      database_(std::move(database)),
      satellite_(SatelliteLimits(config_.satellite)),
      listener_(std::move(listener)),
      serverList_(std::make_unique<database::ServerListCache>(*listener_)),
      notifier_(std::move(notifier)),
      sysinfo_(std::make_unique<background::SysinfoRefresh>(*database_.map, satellite_, *notifier_,
                                                            sysinfoOptions(database_))),
      packages_(std::make_unique<background::PackageRefresh>(
          packageNotices(*database_.map, satellite_, *notifier_, config_),
          packageRefreshOptions(database_))),
      firewall_(std::make_unique<background::FirewallPush>(*database_.map, satellite_,
                                                           firewallPushOptions(database_))),
      scheduler_(std::make_unique<background::Scheduler>()),
      tasks_(std::make_unique<background::Tasks>()),
      deps_(std::make_unique<Deps>(Deps{.config = config_,
                                        .db = *database_.map,
                                        .scheduler = *scheduler_,
                                        .sysinfo = *sysinfo_,
                                        .satellite = satellite_,
                                        .notifier = *notifier_,
                                        .listener = *listener_,
                                        .tasks = *tasks_,
                                        .packages = *packages_,
                                        .firewall = *firewall_,
                                        .serverList = *serverList_})) {}

App::~App() { Shutdown(); }

Status App::Start() {
  if (auto setup = SetupRouter(router_, *deps_); !setup) return setup;
  server_ =
      std::make_unique<http::Server>(serverOptions(config_.http, router_), router_.AsHandler());
  if (auto listening = server_->Listen(); !listening) return listening;
  logging::Info("Serving at " + config_.http.listenAddress);

  logging::Info("Setting up job runner");
  if (auto jobs = startJobs(); !jobs) return jobs;

  // Serving after the jobs exist: a request that schedules one finds the scheduler running.
  return server_->Start();
}

Status App::startJobs() {
  if (auto started = scheduler_->Start(); !started) return started;

  database::DbMap& db = *database_.map;
  if (auto cleanup =
          scheduler_->AddCronJob(background::CleanupSchedule, [&db] { background::Cleanup(db); });
      !cleanup) {
    logging::Error("Failed to schedule cleanup job", {{"error", cleanup.error()}});
  }

  // A first refresh right away; the scheduled ones only come after their interval. Both
  // queue their servers and return; the package refreshes start as the first ones end.
  background::SysinfoRefresh& sysinfo = *sysinfo_;
  background::PackageRefresh& packages = *packages_;
  firstRefresh_ = std::jthread([&sysinfo, &packages] {
    sysinfo.RefreshAll();
    packages.RefreshAll();
  });

  // Recurring containers are scheduled here once they exist.

  auto job =
      scheduler_->AddIntervalJob(std::chrono::minutes(15), [&sysinfo] { sysinfo.RefreshAll(); });
  if (!job) return std::unexpected(job.error());
  auto hourly =
      scheduler_->AddIntervalJob(std::chrono::hours(1), [&packages] { packages.RefreshAll(); });
  if (!hourly) return std::unexpected(hourly.error());
  return {};
}

void App::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  logging::Info("Shutting down");
  const auto deadline = std::chrono::steady_clock::now() + config_.shutdownGrace;

  // Requests first: nothing new arrives while the jobs wind down; event streams end at once and
  // running requests get the grace period.
  if (server_) server_->Shutdown(config_.shutdownGrace);
  if (firstRefresh_.joinable()) firstRefresh_.join();

  // Running refreshes get what is left of the grace period, then their exchanges are ended;
  // a transaction under way commits or rolls back, nothing is left half-written.
  std::jthread deadlineWatch([this, deadline](std::stop_token stop) {
    std::mutex mu;
    std::unique_lock lock(mu);
    std::condition_variable_any cv;
    cv.wait_until(lock, stop, deadline, [] { return false; });
    if (!stop.stop_requested()) {
      sysinfo_->Stop();
      tasks_->Stop();
      packages_->Stop();
      firewall_->Stop();
    }
  });
  scheduler_.reset();  // no new runs; waits for the runs in flight
  sysinfo_->Wait();
  tasks_->Wait();
  packages_->Wait();
  firewall_->Wait();
  deadlineWatch.request_stop();
  deadlineWatch.join();
  sysinfo_->Stop();
  tasks_->Stop();
  packages_->Stop();
  firewall_->Stop();

  serverList_.reset();
  listener_.reset();
  database_.map.reset();
  database_.pool.reset();
  logging::Info("Shut down");
  // Queued alerts get what is left of the grace period, and at least a moment.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  alerts_->Stop(std::max(left, std::chrono::milliseconds(500)));
}

void Abort(const Error& error) {
  std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace skyvane::base
