#pragma once

// Work that goes on after its request was answered (a package transaction answers 202 and runs
// on here). At most `limit` tasks run at once, later ones wait their turn. Each task gets a
// stop token that Stop ends, so shutdown can cut long satellite exchanges short.
//
//   deps.tasks.Start([&db, server](std::stop_token stop) { ... });

#include <cstddef>
#include <functional>
#include <stop_token>

#include "lib/sync/task_pool.h"

namespace skyvane::background {

class Tasks {
 public:
  // At most `limit` tasks run; at most `queue` wait, and Start blocks while that many do.
  Tasks(std::size_t limit, std::size_t queue) : pool_(limit, queue) {}

  void Start(std::function<void(std::stop_token)> task) {
    pool_.Submit([task = std::move(task), stop = stop_.get_token()] { task(stop); });
  }
  // Ends the stop token of every task, running or queued.
  void Stop() { stop_.request_stop(); }
  // Waits until every task started so far has finished.
  void Wait() { pool_.Wait(); }
  sync::TaskPool::Load Current() const { return pool_.Current(); }

 private:
  std::stop_source stop_;
  sync::TaskPool pool_;  // last: its destructor runs the queued tasks while stop_ exists
};

}  // namespace skyvane::background
