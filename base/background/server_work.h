#pragma once

// The per-server work queue that the background jobs share (the system-information refresh, the
// package refresh, the firewall push). A run hands it the servers; each gets one piece of work
// on a bounded pool, and a server that still has work queued (or running, as the job chooses) is
// skipped, so a fleet slower than the job's interval does not pile up work.
//
//   ServerWork work({.parallelism = 16, .queue = 100'000, .claim = ClaimUntil::Finished,
//                    .name = "sysinfo refresh"},
//                   [](const database::Server& server, std::stop_token stop) { ... });
//   work.QueueAll(std::move(servers));   // returns at once
//   work.Stop(); work.Wait();            // shutdown

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/models_server.h"
#include "lib/metrics/registry.h"

namespace skyvane::background {

// How long a server counts as having work: until its work finished, or only until it started
// (work that reads its input when it starts may be queued again while an older one runs).
enum class ClaimUntil { Finished, Started };

struct ServerWorkOptions {
  std::size_t parallelism;  // servers worked on at once
  std::size_t queue;        // servers waiting; past it a server is skipped until the next run
  ClaimUntil claim;
  std::string name;  // in the log lines of skipped servers, e.g. "sysinfo refresh"
};

// How one server's work ended.
enum class WorkOutcome { Succeeded, Failed, Skipped };

// Where a job counts its servers and times its runs; any of them may be left out. The
// registry that made them outlives the job.
struct JobMetrics {
  metrics::Counter* succeeded = nullptr;
  metrics::Counter* failed = nullptr;
  // Not worked on: the previous work still pending, the queue full, or the server busy.
  metrics::Counter* skipped = nullptr;
  // A run: from QueueAll until the last of its servers is done.
  metrics::Histogram* runSeconds = nullptr;

  void Count(WorkOutcome outcome) const;
};

// The series of one job in the families every job shares, registered by the first call for
// `registry`: "skyvane_job_servers_total{job,outcome}" and "skyvane_job_run_duration_seconds{job}".
JobMetrics RegisterJobMetrics(metrics::Registry& registry, std::string_view job);

class ServerWork {
 public:
  using Work = std::function<void(const database::Server& server, std::stop_token stop)>;

  // `metrics`, when given, outlives this object; the work counts its own successes and failures
  // there, this object its runs and the servers it skips.
  ServerWork(ServerWorkOptions options, Work work, const JobMetrics* metrics = nullptr);
  // Stop(), then waits for what runs.
  ~ServerWork();
  ServerWork(const ServerWork&) = delete;
  ServerWork& operator=(const ServerWork&) = delete;

  // Told once per queued server how its work ended: `ran` when it ran to its end, false when
  // it was skipped, dropped unrun or cut short by Stop.
  using Done = std::function<void(const std::string& machineId, bool ran)>;

  // Queues the work of every server that has none; returns without waiting. Does nothing after
  // Stop, but tells `done` of every server it did not queue.
  void QueueAll(std::vector<database::Server> servers, Done done = {});

  // Waits until every piece of work queued so far has ended.
  void Wait();
  // Ends the stop token of running work and drops what is queued.
  void Stop();
  bool Stopped() const;
  std::size_t Parallelism() const;
  // The token the work runs with; other work of the same job may share it.
  std::stop_token StopToken() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::background
