#pragma once

// Carries out runs of recurring containers: each run is a run record, the container started
// once on its server's satellite, every output line stored at its position, and the run's end
// time. Failures go to the log, and a run cut short says why in its last line.
//
//   RecurringContainerRuns runs(db, limits);
//   runs.ExecuteRecurringContainer(containerId);   // blocks for the whole run
//   runs.Stop();                                   // at shutdown: ends the runs in flight

#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <stop_token>
#include <string>

#include "base/background/run_log_writer.h"
#include "base/database/mapper.h"
#include "base/database/models_recurring.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"

namespace skyvane::background {

class RecurringContainerRuns {
 public:
  // `db` and `limits` outlive this object; the limits are read at every run.
  RecurringContainerRuns(database::DbMap& db, const protocol::Limits& limits)
      : db_(db), limits_(limits), lines_(db) {}

  // One run of the recurring container. Runs of one container do not overlap in this process:
  // while one goes on, a run that falls due is skipped (logged at warning level).
  void ExecuteRecurringContainer(const std::string& containerId);

  // Ends the runs in flight and every later one at once; each still gets its end time.
  void Stop() { stop_.request_stop(); }

 private:
  class Slot;
  // What a run needs once it has a run record.
  struct Started {
    database::Server server;
    database::RecurringContainer container;
    database::RecurringContainerRun run;
  };
  // Reads the server and the container and creates the run record; nullopt (logged) when one
  // of them fails.
  std::optional<Started> start(const std::string& containerId);
  void run(const Started& started);

  database::DbMap& db_;
  const protocol::Limits& limits_;
  std::stop_source stop_;
  std::mutex mu_;
  std::set<std::string> running_;  // ids of the containers with a run going on
  // Runs that fall due together take their turn here for the reads and the insert that start
  // them, instead of queueing for every session of the pool.
  std::counting_semaphore<> starting_{2};
  RunLogWriter lines_;
};

}  // namespace skyvane::background
