#pragma once

// The system-information refresh: every server is asked for its system-information document,
// its stored hardware is replaced by what the document says, one data point is appended to its
// measurements, and its online and Docker flags are updated.
//
//   background::SysinfoRefresh refresh(db, limits, notifier, {.parallelism = 16});
//   refresh.RefreshAll();                          // the scheduled job, returns at once
//   auto status = refresh.RefreshServer(server);   // one server, e.g. after enrolment

#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/background/server_work.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/navari/notifier.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {

struct SysinfoOptions {
  // Refreshes at once; each mostly waits for its satellite and holds a database session only
  // while it writes.
  std::size_t parallelism = 16;
  // Threshold checks at once, each with the alerts it raises (a database insert and a push).
  std::size_t checks = 4;
  // Refreshes waiting for a slot; past it the job skips servers until the next run.
  std::size_t queue = 100'000;
  // Checks waiting for a slot; past it a refresh waits to hand over its checks, so a burst of
  // alerts slows the refreshes down instead of losing alerts or piling up memory.
  std::size_t checkQueue = 1024;
  // Where the runs and the servers' outcomes are counted; none: not counted.
  const JobMetrics* metrics = nullptr;
};

class SysinfoRefresh {
 public:
  // `limits` bound every satellite exchange; alerts are pushed through `notifier`. Both outlive
  // this object.
  SysinfoRefresh(database::DbMap& db, const protocol::Limits& limits, navari::Notifier& notifier,
                 SysinfoOptions options);
  // Stop(), then waits for what runs.
  ~SysinfoRefresh();
  SysinfoRefresh(const SysinfoRefresh&) = delete;
  SysinfoRefresh& operator=(const SysinfoRefresh&) = delete;

  // The job: queues one refresh per server and returns without waiting for them. A server whose
  // previous refresh is still queued or running is skipped this time, so a fleet slower than the
  // job's interval does not pile up refreshes.
  void RefreshAll();

  // Queues the refresh of each of `servers`, as RefreshAll does; `done` hears how each ended.
  void Queue(std::vector<database::Server> servers, ServerWork::Done done);
  // Refreshes that run at once.
  std::size_t Parallelism() const;

  // Refreshes one server. Fails when neither version of the system-information request
  // succeeded, when the document could not be stored (nothing of it is kept then), or when the
  // Docker flag cannot be stored. `stop` ends the satellite exchange.
  Status RefreshServer(const database::Server& server, std::stop_token stop = {});

  // Waits until every refresh queued so far, and the threshold checks they started, have ended.
  void Wait();

  // The threshold checks waiting and running now (each may raise alerts and push them).
  sync::TaskPool::Load Checks() const;

  // Ends running exchanges and drops queued refreshes; what is being written finishes or rolls
  // back. Later calls to RefreshAll do nothing.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::background
