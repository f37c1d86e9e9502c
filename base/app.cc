#include "base/app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/activity/partitions.h"
#include "base/background/datapoints.h"
#include "base/background/packages.h"
#include "base/background/recurring_container.h"
#include "base/background/scheduler.h"
#include "base/background/shared_jobs.h"
#include "base/background/sysinfo.h"
#include "base/database/datapoint_days.h"
#include "base/logging/logging.h"
#include "base/logging/setup.h"
#include "base/metrics/routes.h"
#include "base/navari/firebase.h"
#include "base/server.h"
#include "lib/dotenv/dotenv.h"

namespace skyvane::base {
namespace {

http::ServerOptions serverOptions(const config::Http& http, const http::Router& router,
                                  const std::string& address) {
  http::ServerOptions options;
  options.address = address;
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
  auto alerts = logging::SetupLogging(logging::SettingsFrom(config));

  logging::Info("Preparing the database");
  const config::Database& d = config.database;
  auto db = database::SetupDatabase(
      migrate, d.url,
      pg::PoolLimits{.acquireTimeout = d.acquireTimeout,
                     .statementTimeout = d.statementTimeout,
                     .lockTimeout = d.lockTimeout,
                     .idleInTransactionTimeout = d.idleInTransactionTimeout},
      d.sessionUrl);
  if (!db) return std::unexpected(db.error());

  logging::Info("Setting up firebase");
  auto notifier = navari::SetupFirebase(config, *db->map);
  if (!notifier) return std::unexpected(notifier.error());

  auto app = std::unique_ptr<App>(
      new App(std::move(config), std::move(alerts), std::move(*db), std::move(*notifier)));
  auto handles = Handles::Build(app->config_, app->database_, *app->notifier_);
  if (!handles) return std::unexpected(handles.error());
  app->handles_ = std::move(*handles);
  app->handles_->Metrics().WatchAlerts(*app->alerts_);
  return app;
}

App::App(config::Config config, std::shared_ptr<logging::AlertWorker> alerts,
         database::Database database, std::unique_ptr<navari::Notifier> notifier)
    : config_(std::move(config)),
      alerts_(std::move(alerts)),
      database_(std::move(database)),
      notifier_(std::move(notifier)),
      readiness_(std::make_unique<health::Readiness>(*database_.pool)) {}

App::~App() { Shutdown(); }

Status App::Start() {
  if (auto setup = SetupRouter(router_, handles_->AsDeps(), *readiness_); !setup) return setup;
  const metrics::HttpRequests& requests = handles_->Metrics().Http();
  server_ = std::make_unique<http::Server>(
      serverOptions(config_.http, router_, config_.http.listenAddress),
      requests.Wrap(router_.AsHandler()));
  if (auto listening = server_->Listen(); !listening) return listening;
  logging::Info("Serving at " + config_.http.listenAddress);
  if (auto metrics = startMetricsServer(); !metrics) return metrics;

  logging::Info("Setting up job runner");
  if (auto jobs = startJobs(); !jobs) return jobs;

  // Serving after the jobs exist: a request that schedules one finds the scheduler running.
  if (auto serving = server_->Start(); !serving) return serving;
  readiness_->MarkServing();
  return {};
}

Status App::startMetricsServer() {
  const std::string& address = config_.http.metricsListenAddress;
  if (address.empty()) return {};
  ProcessMetrics& metrics = handles_->Metrics();
  SetupMetricsRoute(metricsRouter_, metrics.Registry());
  metricsServer_ =
      std::make_unique<http::Server>(serverOptions(config_.http, metricsRouter_, address),
                                     metrics.Http().Wrap(metricsRouter_.AsHandler()));
  if (auto serving = metricsServer_->Start(); !serving) return serving;
  logging::Info("Serving metrics at " + address);
  return {};
}

Status App::startJobs() {
  background::Scheduler& scheduler = handles_->Scheduler();
  if (auto started = scheduler.Start(); !started) return started;

  database::DbMap& db = *database_.map;
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  // The activity trail's months and the data points' days from now on; without them rows still
  // land in the default partitions, so a failure here only costs the retention its whole drops.
  if (auto months = activity::CreatePartitions(db, now); !months) {
    logging::Error("Failed to create activity partitions", {{"error", months.error()}});
  }
  if (auto days = database::CreateDataPointDays(db, now); !days) {
    logging::Error("Failed to create days of data points", {{"error", days.error()}});
  }
  const std::chrono::days retention = config_.activityRetention;
  // Every process schedules the clean-up; the first to claim a night's run does it.
  if (auto cleanup = scheduler.AddCronJob(background::CleanupSchedule,
                                          [&db, retention] {
                                            if (background::TakeScheduledRun(db, "cleanup")) {
                                              background::Cleanup(db, retention);
                                            }
                                          });
      !cleanup) {
    logging::Error("Failed to schedule cleanup job", {{"error", cleanup.error()}});
  }

  if (!config_.kubernetes.standalone) {
    logging::Info("Recurring containers run as Kubernetes CronJobs");
  }
  if (auto recurring =
          background::ScheduleStoredRecurringContainers(db, handles_->AsDeps().recurring);
      !recurring) {
    return recurring;
  }
  handles_->FollowRecurringChanges();

  // The refreshes: servers due now (all of them on a new database) at once, then each server
  // one period after its last turn, shared with the other processes on the database.
  return handles_->Shared().Start();
}

void App::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  logging::Info("Shutting down");
  const auto deadline = std::chrono::steady_clock::now() + config_.shutdownGrace;

  // Load balancers first: a kept-alive probe hears "shutting down" during the grace period.
  readiness_->MarkShuttingDown();
  // Requests next: nothing new arrives while the jobs wind down; event streams end at once and
  // running requests get the grace period.
  if (server_) server_->Shutdown(config_.shutdownGrace);
  // Scrapes read the jobs' queues: the metrics listener goes before the handles.
  if (metricsServer_) metricsServer_->Shutdown(std::chrono::seconds(1));
  if (handles_) handles_->Shutdown(deadline);
  handles_.reset();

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
