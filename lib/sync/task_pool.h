#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skyvane::sync {

// Runs a fan-out of tasks with at most `limit` of them at once. Tasks beyond the limit wait in a
// queue of at most `maxQueued` and start in submission order as running ones finish; Submit
// blocks while the queue is full (back-pressure), TrySubmit refuses instead. Threads are
// started only as the load needs them, up to the limit.
//
//   TaskPool pool(8, 1024);
//   for (const auto& server : servers) pool.Submit([&server] { Refresh(server); });
//   pool.Wait();
//
// A task that throws is finished like any other; the exception goes no further, so one failing
// task cannot take down the pool or the process. The destructor runs the queued tasks to the end.
class TaskPool {
 public:
  // Both bounds are the caller's choice: a queue sized for the work it holds, never "enough".
  TaskPool(std::size_t limit, std::size_t maxQueued);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);
  // False, and the task is not run, when the queue is full.
  bool TrySubmit(std::function<void()> task);
  // Drops the queued tasks that have not started; answers how many.
  std::size_t DropQueued();
  // Waits until every task submitted so far has finished.
  void Wait();

  struct Load {
    std::size_t queued = 0;
    std::size_t running = 0;
  };
  // What the pool holds now.
  Load Current() const;

 private:
  void work();
  void enqueue(std::unique_lock<std::mutex>& lock, std::function<void()> task);

  const std::size_t limit_;
  const std::size_t maxQueued_;
  std::condition_variable space_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::function<void()>> queue_;
  std::size_t pending_ = 0;  // queued plus running
  std::size_t idle_ = 0;     // workers waiting for a task
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the members above go away
};

}  // namespace skyvane::sync
