#pragma once

// Whether this process should be sent traffic, as a load balancer or Kubernetes asks it on
// /readyz. Migrations need no check of their own: the application opens its listener only after
// they ran, so a process that answers has its schema. What is left is the phase of the process
// (starting, serving, shutting down) and whether the database answers now.
//
//   health::Readiness readiness(*database.pool);
//   readiness.MarkServing();                  // once everything runs
//   if (auto ready = readiness.Check(r.stop); !ready) /* 503 with ready.error().Message() */;
//   readiness.MarkShuttingDown();             // first thing at shutdown

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>

#include "lib/error/error.h"

namespace skyvane::pg {
class Pool;
}

namespace skyvane::health {

class Readiness {
 public:
  // `pool` outlives every Check. A database verdict is reused for `reuseFor`: the endpoint needs
  // no sign-in, so a flood of probes costs at most one statement per period.
  explicit Readiness(pg::Pool& pool,
                     std::chrono::milliseconds reuseFor = std::chrono::milliseconds(1000));
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  void MarkServing();
  void MarkShuttingDown();

  // Succeeds when the process serves and the database answered "select 1" within the pool's
  // acquire and statement limits; otherwise the error's message is the short reason ("starting",
  // "shutting down", "database unreachable"). `stop` (the prober hanging up) ends the wait.
  Status Check(std::stop_token stop);

 private:
  enum class Phase { Starting, Serving, ShuttingDown };
  bool probeDatabase(std::stop_token stop);

  pg::Pool& pool_;
  const std::chrono::milliseconds reuseFor_;
  std::atomic<Phase> phase_{Phase::Starting};

  // Held while a probe runs, so probes that arrive meanwhile take its verdict.
  std::mutex probeMu_;
  std::chrono::steady_clock::time_point probedAt_;  // zero: never probed
  bool reachable_ = false;
};

}  // namespace skyvane::health
