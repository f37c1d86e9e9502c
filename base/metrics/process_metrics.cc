#include "base/metrics/process_metrics.h"

#include <memory>
#include <optional>

#include "base/database/servers.h"
#include "base/logging/alert_worker.h"
#include "base/metrics/route_groups.h"
#include "lib/pg/pool.h"

namespace skyvane::base {
namespace {

constexpr std::string_view prefix = "skyvane";

EventStreams registerStreams(metrics::Registry& registry) {
  auto& open = registry.AddGauge("skyvane_event_streams_open",
                                 "Server-sent event streams open now, by kind.", {"stream"});
  return EventStreams{.journal = &open.With({"journal"}),
                      .containerLogs = &open.With({"container_logs"}),
                      .pairing = &open.With({"pairing"})};
}

ActivityDrops registerActivity(metrics::Registry& registry) {
  auto& dropped = registry.AddCounter(
      "skyvane_activity_dropped_total",
      "Activity entries lost before they reached the database, by reason.", {"reason"});
  return ActivityDrops{.queueFull = &dropped.With({"queue_full"}),
                       .writeFailed = &dropped.With({"write_failed"})};
}

// The servers' online counts, asked of the database at most once per period.
class OnlineCounter {
 public:
  OnlineCounter(database::DbMap& db, std::chrono::milliseconds reuseFor, metrics::Gauge& online,
                metrics::Gauge& offline)
      : db_(db), reuseFor_(reuseFor), online_(online), offline_(offline) {}

  void Refresh() {
    const auto now = std::chrono::steady_clock::now();
    if (counted_ && now - *counted_ < reuseFor_) return;
    counted_ = now;
    auto counts = database::CountServersByOnline(db_);
    if (!counts) return;
    online_.Set(counts->online);
    offline_.Set(counts->offline);
  }

 private:
  database::DbMap& db_;
  const std::chrono::milliseconds reuseFor_;
  metrics::Gauge& online_;
  metrics::Gauge& offline_;
  std::optional<std::chrono::steady_clock::time_point> counted_;
};

}  // namespace

ProcessMetrics::ProcessMetrics()
    : http_(registry_, prefix, RouteGroups(), RouteGroupOf),
      exchanges_(registry_),
      sysinfoJob_(background::RegisterJobMetrics(registry_, "sysinfo_refresh")),
      packageJob_(background::RegisterJobMetrics(registry_, "package_refresh")),
      streams_(registerStreams(registry_)),
      activity_(registerActivity(registry_)),
      queues_(registry_.AddGauge("skyvane_queue_items",
                                 "Work items in the process's queues, by queue and state (queued, "
                                 "running): push messages, threshold checks, work started by "
                                 "requests, error alerts.",
                                 {"queue", "state"})) {}

void ProcessMetrics::WatchPool(const pg::Pool& pool) {
  auto& sessions = registry_.AddGauge("skyvane_db_pool_sessions",
                                      "Sessions of the database pool, by state.", {"state"});
  metrics::Gauge& inUse = sessions.With({"in_use"});
  metrics::Gauge& idle = sessions.With({"idle"});
  metrics::Gauge& limit =
      registry_.AddGauge("skyvane_db_pool_max_sessions", "The database pool's session limit.")
          .With({});
  metrics::Gauge& waiting =
      registry_.AddGauge("skyvane_db_pool_waiting", "Callers waiting for a database session.")
          .With({});
  registry_.OnScrape([&pool, &inUse, &idle, &limit, &waiting] {
    const pg::Pool::Stats stats = pool.GetStats();
    inUse.Set(stats.total - stats.idle);
    idle.Set(stats.idle);
    waiting.Set(stats.waiting);
    limit.Set(pool.Config().maxConns);
  });
}

void ProcessMetrics::WatchServers(database::DbMap& db, std::chrono::milliseconds reuseFor) {
  auto& satellites = registry_.AddGauge(
      "skyvane_satellites", "Managed servers by the online flag their satellite last earned.",
      {"state"});
  auto counter = std::make_shared<OnlineCounter>(db, reuseFor, satellites.With({"online"}),
                                                 satellites.With({"offline"}));
  registry_.OnScrape([counter] { counter->Refresh(); });
}

void ProcessMetrics::WatchQueue(std::string_view queue,
                                std::function<sync::TaskPool::Load()> load) {
  metrics::Gauge& queued = queues_.With({std::string(queue), "queued"});
  metrics::Gauge& running = queues_.With({std::string(queue), "running"});
  registry_.OnScrape([load = std::move(load), &queued, &running] {
    const sync::TaskPool::Load now = load();
    queued.Set(static_cast<std::int64_t>(now.queued));
    running.Set(static_cast<std::int64_t>(now.running));
  });
}

void ProcessMetrics::WatchAlerts(const logging::AlertWorker& alerts) {
  metrics::Gauge& queued = queues_.With({"alerts", "queued"});
  registry_.OnScrape(
      [&alerts, &queued] { queued.Set(static_cast<std::int64_t>(alerts.Stats().queued)); });
}

}  // namespace skyvane::base
