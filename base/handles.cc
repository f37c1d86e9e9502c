#include "base/handles.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/activity/recorder.h"
#include "base/background/firewall_push.h"
#include "base/background/packages.h"
#include "base/background/recurring_in_process.h"
#include "base/background/recurring_kubernetes.h"
#include "base/background/recurring_runs.h"
#include "base/background/recurring_watch.h"
#include "base/background/relay_push.h"
#include "base/background/scheduler.h"
#include "base/background/shared_jobs.h"
#include "base/background/sysinfo.h"
#include "base/background/tasks.h"
#include "base/database/series_cache.h"
#include "base/database/server_list_cache.h"
#include "base/kubernetes/cron_jobs.h"
#include "base/mailer/options.h"
#include "base/protocol/resolver.h"
#include "lib/pg/channel_listener.h"

namespace skyvane::base {
namespace {

// Satellites are mostly dialled by address; names wait for these few threads, and a DNS outage
// fails lookups at once past the queue instead of piling up threads.
constexpr protocol::ResolverOptions resolverOptions{.threads = 4, .queue = 256};

// Pairing dialogs and the server list subscribe on the listener's one session; more waiting
// for their LISTEN than this means the session cannot keep up.
constexpr std::size_t maxListenRequests = 256;

// A scrape counts the servers online at most this often.
constexpr std::chrono::seconds onlineCountPeriod{5};

// Work that requests start and answer at once (202): at most 64 run, 1024 wait their turn.
constexpr std::size_t taskLimit = 64;
constexpr std::size_t taskQueue = 1024;

std::size_t orDefault(std::size_t chosen, std::size_t fallback) {
  return chosen > 0 ? chosen : fallback;
}

// Each process claims twice what it refreshes at once, so the rest of a due fleet stays for the
// others to take.
std::vector<background::SharedServerJob> sharedJobs(const config::Jobs& jobs,
                                                    background::SysinfoRefresh& sysinfo,
                                                    background::PackageRefresh& packages) {
  return {
      {.name = "sysinfo",
       .period = jobs.sysinfoInterval,
       .capacity = sysinfo.Parallelism() * 2,
       .queue =
           [&sysinfo](std::vector<database::Server> servers, background::ServerWork::Done done) {
             sysinfo.Queue(std::move(servers), std::move(done));
           }},
      {.name = "packages",
       .period = jobs.packageInterval,
       .capacity = packages.Parallelism() * 2,
       .queue = [&packages](std::vector<database::Server> servers,
                            background::ServerWork::Done done) {
         packages.Queue(std::move(servers), std::move(done));
       }}};
}

}  // namespace

Result<std::unique_ptr<Handles>> Handles::Build(const config::Config& config,
                                                database::Database& database,
                                                navari::Notifier& notifier, HandleOptions options) {
  // LISTEN needs a session of its own: the direct one when the pool goes through a pooler.
  const std::string& url =
      options.databaseUrl.empty() ? config.SessionDatabaseUrl() : options.databaseUrl;
  auto conn = pg::ParseConnString(url);
  if (!conn) return std::unexpected(conn.error());
  return std::unique_ptr<Handles>(
      new Handles(config, database, notifier, std::move(conn->params), options));
}

Handles::Handles(const config::Config& config, database::Database& database,
                 navari::Notifier& notifier, pg::ConnParams listenerParams,
                 const HandleOptions& options)
    : config_(config),
      db_(*database.map),
      metrics_(std::make_unique<ProcessMetrics>()),
      resolver_(std::make_unique<protocol::Resolver>(resolverOptions)),
      satellite_(options.satellite.value_or(SatelliteLimits(config.satellite))) {
  activity_ = std::make_unique<activity::Recorder>(
      db_, activity::RecorderOptions{.droppedFull = metrics_->Activity().queueFull,
                                     .droppedFailed = metrics_->Activity().writeFailed});
  satellite_.resolver = resolver_.get();
  satellite_.exchanges = &metrics_->Exchanges();
  const pg::PoolConfig& pool = database.pool->Config();
  // A few pieces of work per pooled session: each mostly waits for its satellite.
  const auto sessions = static_cast<std::size_t>(std::max(1, pool.maxConns));
  listener_ = std::make_unique<pg::ChannelListener>(std::move(listenerParams), maxListenRequests,
                                                    pool.limits.statementTimeout);
  serverList_ = std::make_unique<database::ServerListCache>(*listener_);
  series_ = std::make_unique<database::SeriesCache>();
  sysinfo_ = std::make_unique<background::SysinfoRefresh>(
      db_, satellite_, notifier,
      background::SysinfoOptions{.parallelism = orDefault(options.sysinfoParallelism, sessions * 4),
                                 .checks = sessions,
                                 .metrics = &metrics_->SysinfoJob()});
  // A package refresh mostly waits for its satellite, and an unattended update for the
  // satellite's package manager: with 4 sessions, 48 at once refreshed 1,000 servers with
  // 1,000 packages each at 15.7 a second (bench/scale) when each update takes 1.5 s, 10,000 in
  // under 11 minutes. A refresh holds a session only to claim the server and merge its list. 8
  // package operations started by requests cannot take every session from enrolments and the
  // console; the first refreshes of enrolled servers have 8 of their own, as many as enrolments
  // could share with those operations before (a first refresh merges a whole list: 70 ms of
  // PostgreSQL's time for 500 packages), so operators' work never waits behind them.
  packages_ = std::make_unique<background::PackageRefresh>(
      background::PackageNotices{.db = db_,
                                 .satellite = satellite_,
                                 .notifier = notifier,
                                 .mail = mailer::OptionsFrom(config),
                                 .activity = activity_.get()},
      background::PackageRefreshOptions{
          .parallelism = orDefault(options.packageParallelism, sessions * 12),
          .operations = sessions * 2,
          .firstRefreshes = sessions * 2,
          .metrics = &metrics_->PackageJob()});
  // A push holds a session only to read the server's rules.
  firewall_ = std::make_unique<background::FirewallPush>(
      db_, satellite_,
      background::FirewallPushOptions{.parallelism =
                                          orDefault(options.firewallParallelism, sessions * 4)});
  recurringRuns_ = std::make_unique<background::RecurringContainerRuns>(db_, satellite_);
  // A relay push waits for the relay service, then for a satellite; it holds no session.
  relay_ = std::make_unique<background::RelayPush>(db_, satellite_, config,
                                                   background::RelayPushOptions{});
  shared_ = std::make_unique<background::SharedJobs>(
      db_,
      background::SharedJobsOptions{.lease = config.jobs.instanceLease,
                                    .stalePackageClaim = protocol::StalePackageClaim(satellite_)},
      sharedJobs(config.jobs, *sysinfo_, *packages_));
  scheduler_ = std::make_unique<background::Scheduler>();
  recurring_ = std::make_unique<background::InProcessRecurringContainers>(*scheduler_,
                                                                          *recurringRuns_, &db_);
  if (config.kubernetes.standalone) {
    recurringWatch_ =
        std::make_unique<background::RecurringContainerWatch>(db_, *listener_, *recurring_);
  } else {
    cronJobs_ = std::make_unique<background::KubernetesRecurringContainers>(
        config, options.cluster.value_or(kubernetes::InClusterFrom(config)));
  }
  tasks_ = std::make_unique<background::Tasks>(taskLimit, taskQueue);
  watch(*database.pool, notifier);
  deps_ = std::make_unique<Deps>(Deps{.config = config_,
                                      .db = db_,
                                      .scheduler = *scheduler_,
                                      .sysinfo = *sysinfo_,
                                      .satellite = satellite_,
                                      .notifier = notifier,
                                      .listener = *listener_,
                                      .tasks = *tasks_,
                                      .packages = *packages_,
                                      .firewall = *firewall_,
                                      .relay = *relay_,
                                      .serverList = *serverList_,
                                      .series = *series_,
                                      .recurring = cronJobs_ ? *cronJobs_ : *recurring_,
                                      .metrics = *metrics_,
                                      .activity = *activity_});
}

void Handles::FollowRecurringChanges() {
  if (recurringWatch_) recurringWatch_->Start();
}

void Handles::watch(const pg::Pool& pool, const navari::Notifier& notifier) {
  metrics_->WatchPool(pool);
  metrics_->WatchServers(db_, onlineCountPeriod);
  metrics_->WatchQueue("push_messages", [&notifier] { return notifier.PushLoad(); });
  metrics_->WatchQueue("alert_checks", [this] { return sysinfo_->Checks(); });
  metrics_->WatchQueue("tasks", [this] { return tasks_->Current(); });
  metrics_->WatchQueue("activity", [this] {
    return sync::TaskPool::Load{.queued = activity_->Queued(), .running = 0};
  });
}

Handles::~Handles() { Shutdown(std::chrono::steady_clock::now()); }

void Handles::stopJobs() {
  sysinfo_->Stop();
  tasks_->Stop();
  packages_->Stop();
  firewall_->Stop();
  recurringRuns_->Stop();
  relay_->Stop();
}

void Handles::Shutdown(std::chrono::steady_clock::time_point deadline) {
  if (shutDown_) return;
  shutDown_ = true;
  // Running work gets what is left of the grace period, then its exchanges are ended; a
  // transaction under way commits or rolls back, nothing is left half-written.
  std::jthread deadlineWatch([this, deadline](std::stop_token stop) {
    std::mutex mu;
    std::unique_lock lock(mu);
    std::condition_variable_any cv;
    cv.wait_until(lock, stop, deadline, [] { return false; });
    if (!stop.stop_requested()) stopJobs();
  });
  shared_->Stop();  // no new claims
  if (recurringWatch_) recurringWatch_->Stop();
  scheduler_.reset();  // no new runs; waits for the runs in flight
  sysinfo_->Wait();
  tasks_->Wait();
  packages_->Wait();
  firewall_->Wait();
  relay_->Wait();
  deadlineWatch.request_stop();
  deadlineWatch.join();
  stopJobs();
  shared_->Leave();  // what was cut short goes to the other processes at once
  serverList_.reset();
  listener_.reset();
}

}  // namespace skyvane::base
