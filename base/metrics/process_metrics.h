#pragma once

// The process's metrics: one registry, and the handles that the parts of the process update,
// made once at start and handed down by reference (Deps::metrics, protocol::Limits::exchanges,
// the jobs' options). Gauges of what the process holds (pool sessions, queues, satellites
// online) are read when /metrics is scraped.
//
//   base::ProcessMetrics metrics;
//   metrics.WatchPool(pool);
//   server = http::Server(options, metrics.Http().Wrap(router.AsHandler()));
//   std::string text = metrics.Registry().Render();

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/background/server_work.h"
#include "base/database/mapper.h"
#include "base/protocol/exchange_metrics.h"
#include "lib/metrics/http_requests.h"
#include "lib/metrics/registry.h"
#include "lib/sync/task_pool.h"

namespace skyvane::logging {
class AlertWorker;
}  // namespace skyvane::logging

namespace skyvane::base {

// Open server-sent event streams, one gauge per kind; a handler holds its kind's gauge with a
// metrics::GaugeHold while its stream is open.
struct EventStreams {
  metrics::Gauge* journal;        // live journals of a unit
  metrics::Gauge* containerLogs;  // live logs of a container
  metrics::Gauge* pairing;        // pairing dialogs waiting for a phone
};

// Activity entries that never reached the table, by reason.
struct ActivityDrops {
  metrics::Counter* queueFull;    // the recording queue was full
  metrics::Counter* writeFailed;  // the database refused the entry
};

class ProcessMetrics {
 public:
  ProcessMetrics();
  ProcessMetrics(const ProcessMetrics&) = delete;
  ProcessMetrics& operator=(const ProcessMetrics&) = delete;

  metrics::Registry& Registry() { return registry_; }
  const metrics::HttpRequests& Http() const { return http_; }
  const protocol::ExchangeMetrics& Exchanges() const { return exchanges_; }
  const background::JobMetrics& SysinfoJob() const { return sysinfoJob_; }
  const background::JobMetrics& PackageJob() const { return packageJob_; }
  const EventStreams& Streams() const { return streams_; }
  const ActivityDrops& Activity() const { return activity_; }

  // What follows is read at every scrape; each argument outlives this object.

  // Sessions of the pool in use and idle, its limit, and the callers waiting for a session.
  void WatchPool(const pg::Pool& pool);
  // Servers online and offline by their stored flag, counted at most once per `reuseFor` so a
  // scrape rarely reaches the database; a failed count keeps the last one.
  void WatchServers(database::DbMap& db, std::chrono::milliseconds reuseFor);
  // A task queue: its items waiting and running under queue="<queue>".
  void WatchQueue(std::string_view queue, std::function<sync::TaskPool::Load()> load);
  // The error alerts (ntfy) waiting to be posted, under queue="alerts".
  void WatchAlerts(const logging::AlertWorker& alerts);

 private:
  metrics::Registry registry_;  // first: every handle below points into it
  metrics::HttpRequests http_;
  protocol::ExchangeMetrics exchanges_;
  background::JobMetrics sysinfoJob_;
  background::JobMetrics packageJob_;
  EventStreams streams_;
  ActivityDrops activity_;
  metrics::GaugeFamily& queues_;
};

}  // namespace skyvane::base
