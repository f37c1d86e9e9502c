#pragma once

// The application object: it owns every resource of the process (configuration, database pool
// and mapper, scheduler, refresh pools, HTTP server) and hands references to the handlers and
// jobs it starts. It starts them in order and shuts them down in the reverse order.
//
//   auto app = base::App::Initialize(/*migrate=*/true);   // .env, config, logging, database
//   if (!app) base::Abort(app.error());
//   if (auto st = (*app)->Start(); !st) base::Abort(st.error());
//   base::WaitForTerminationSignal();
//   (*app)->Shutdown();

#include <memory>
#include <thread>

#include "base/config/config.h"
#include "base/database/migrate.h"
#include "base/handles.h"
#include "base/health/readiness.h"
#include "base/logging/alert_worker.h"
#include "base/navari/notifier.h"
#include "lib/error/error.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace skyvane::base {

class App {
 public:
  // Loads "../.env" then ".env" (never overriding what is set), parses the configuration, sets up
  // logging, the database (with migrations when `migrate`) and push messaging.
  static Result<std::unique_ptr<App>> Initialize(bool migrate);
  // The same on a configuration already parsed (tests).
  static Result<std::unique_ptr<App>> Initialize(config::Config config, bool migrate);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds the router (this contacts the OpenID Connect provider), opens the listener, starts the
  // scheduler and the background jobs, and serves HTTP in a thread of its own.
  Status Start();

  // Stops accepting, ends event streams, lets running requests and jobs finish within the
  // configured grace period, then closes the pool. Safe to call more than once.
  void Shutdown();

 private:
  App(config::Config config, std::shared_ptr<logging::AlertWorker> alerts,
      database::Database database, std::unique_ptr<navari::Notifier> notifier);
  Status startJobs();
  // With METRICS_LISTEN_ADDRESS: GET /metrics on a listener of its own.
  Status startMetricsServer();

  // Destroyed bottom up: the server before the handles, the handles before the database.
  config::Config config_;
  std::shared_ptr<logging::AlertWorker> alerts_;  // stopped last: everything else may log
  database::Database database_;
  std::unique_ptr<navari::Notifier> notifier_;
  std::unique_ptr<health::Readiness> readiness_;  // probes the pool, so after database_
  std::unique_ptr<Handles> handles_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  http::Router metricsRouter_;
  std::unique_ptr<http::Server> metricsServer_;
  bool shutDown_ = false;
};

// Prints the error and ends the process with a failure status. Not a log record: it raises no
// alert.
[[noreturn]] void Abort(const Error& error);

}  // namespace skyvane::base
