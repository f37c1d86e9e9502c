#pragma once

// The per-server jobs (the system-information and package refreshes) shared by every process on
// one database. Each process claims the servers whose turn is due in small batches, as its own
// queue has room, and gives each claim back when the server's work ends; a server's next turn
// falls due one period after its claim. Claims are rows (server_jobs) taken with
// `for update skip locked`, valid while their process renews its own row (job_instances): a
// process that dies loses its claims one lease later and the others take those servers then.
// So each server gets one turn per period across the processes, and none waits longer than a
// period plus a lease and a poll for a process that died.
//
//   SharedJobs jobs(db, {.lease = 30s}, {{.name = "sysinfo", .period = 15min, ...}});
//   jobs.Start();     // registers the process, then claims and renews in the background
//   ...
//   jobs.Stop();      // no new claims; the work under way goes on
//   jobs.Leave();     // gives back what is still claimed, for the others to take at once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/background/server_work.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::background {

struct SharedServerJob {
  std::string name;  // the job's key in server_jobs: "sysinfo", "packages"
  std::chrono::milliseconds period;
  // Servers claimed and not yet done, at most: what the job works on at once and a little more,
  // so the others take the rest.
  std::size_t capacity;
  // Queues the claimed servers; `done` hears of each once its work ended.
  std::function<void(std::vector<database::Server>, ServerWork::Done done)> queue;
};

struct SharedJobsOptions {
  // How long this process's claims outlive its last renewal; renewed three times per lease.
  std::chrono::milliseconds lease = std::chrono::seconds(30);
  // Package claims older than this are set back to idle (see StalePackageClaim).
  std::chrono::milliseconds stalePackageClaim = std::chrono::hours(2);
};

// How often a process looks for due servers when nothing else wakes it: often enough that a
// server left by a process that died waits at most a fraction of the shortest period.
std::chrono::milliseconds PollInterval(const std::vector<SharedServerJob>& jobs,
                                       std::chrono::milliseconds lease);

class SharedJobs {
 public:
  SharedJobs(database::DbMap& db, SharedJobsOptions options, std::vector<SharedServerJob> jobs);
  // Stop() and Leave().
  ~SharedJobs();
  SharedJobs(const SharedJobs&) = delete;
  SharedJobs& operator=(const SharedJobs&) = delete;

  // Registers this process (failing when the database does not take it), then claims due servers
  // at once and from then on, and renews the registration.
  Status Start();
  // Ends claiming and renewing; work already claimed goes on and gives its claims back.
  void Stop();
  // Removes the registration and gives back every claim still held. Call after Stop.
  void Leave();

  const std::string& InstanceId() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the claims' Done callbacks
  bool left_ = false;
  std::jthread claims_;  // last: they run against the state
  std::jthread beats_;
};

// Whether this process takes the run of `job` that falls due now (the minute nearest to now, so
// processes whose clocks differ by seconds name the same run): true for exactly one process.
// False, with a warning, when the database cannot say.
bool TakeScheduledRun(database::DbMap& db, std::string_view job);

}  // namespace skyvane::background
