#pragma once

// The package refresh: every server is asked for its package list; a server with unattended
// updates on is then updated and the phones hear of the outcome, any other server whose number
// of pending updates grew gets an update mail and a push message with that number.
//
//   background::PackageRefresh refresh(notices, {.parallelism = 32});
//   refresh.RefreshAll();                                  // the hourly job, returns at once
//   background::RefreshServerPackages(notices, server);    // one server, e.g. after enrolment

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/background/server_work.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/mailer/options.h"
#include "base/navari/notifier.h"
#include "base/protocol/limits.h"

namespace skyvane::activity {
class Recorder;
}  // namespace skyvane::activity

namespace skyvane::background {

// What one refresh reaches; everything outlives the refreshes that use it.
struct PackageNotices {
  database::DbMap& db;
  const protocol::Limits& satellite;
  navari::Notifier& notifier;
  mailer::Options mail;
  activity::Recorder* activity = nullptr;  // where unattended updates are recorded; may be null
};

// Refreshes one server, unless a package operation runs on it. Every outcome is logged; a
// failed mail does not keep the push message from being sent. `stop` ends the satellite
// exchanges.
// Answers Skipped when a package operation runs on the server.
WorkOutcome RefreshServerPackages(const PackageNotices& notices, const database::Server& server,
                                  std::stop_token stop = {});

struct PackageRefreshOptions {
  // Refreshes at once. A refresh mostly waits for the satellite's package manager (a list takes
  // a second or two, an unattended update longer) and holds a database session only while it
  // merges; 32 at once give 115,200 server-seconds per hour, over 11 s for each of 10,000
  // servers.
  std::size_t parallelism = 32;
  // Refreshes waiting for a slot; past it the job skips servers until the next run.
  std::size_t queue = 100'000;
  // Package work that requests start (transactions, updates from the app) at once; more wait
  // their turn.
  std::size_t operations = 64;
  // First refreshes of newly enrolled servers at once, on a lane of their own: a fleet that
  // enrols together queues thousands of them, each with a whole unattended update, and the
  // work operators start must not wait behind them.
  std::size_t firstRefreshes = 16;
  // Where the hourly runs and the servers' outcomes are counted; none: not counted.
  const JobMetrics* metrics = nullptr;
};

class PackageRefresh {
 public:
  PackageRefresh(PackageNotices notices, PackageRefreshOptions options);
  // Stop(), then waits for what runs.
  ~PackageRefresh();
  PackageRefresh(const PackageRefresh&) = delete;
  PackageRefresh& operator=(const PackageRefresh&) = delete;

  // The job: loads every server (ordered by host name) and queues one refresh per server, online
  // or not; returns without waiting for them. A server whose previous refresh is still queued or
  // running is skipped this time, so a fleet slower than the hour does not pile up refreshes.
  void RefreshAll();

  // Queues the refresh of each of `servers`, as RefreshAll does; `done` hears how each ended.
  void Queue(std::vector<database::Server> servers, ServerWork::Done done);
  // Refreshes that run at once.
  std::size_t Parallelism() const;

  // Runs package work that a request started and answered already (202), beside the hourly
  // refresh rather than behind it. `stop` ends when Stop is called. False, and the task is
  // dropped unrun, when the queue is full or Stop was called: the request answers 503 then.
  [[nodiscard]] bool Start(std::function<void(std::stop_token stop)> task);

  // Queues the refresh of one server as such work, after a transaction.
  void RefreshLater(const database::Server& server);
  // Queues the first refresh of a server that has just enrolled, on the first refreshes' lane.
  void RefreshEnrolled(const database::Server& server);

  // Waits until every refresh and every piece of work started so far has ended.
  void Wait();

  // Ends running exchanges and drops queued refreshes and work. Later calls to RefreshAll do
  // nothing.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::background
