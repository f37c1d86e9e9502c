#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace skyvane::sync {

// Counts work in flight: Add before starting a task, Done when it finishes, Wait until the count
// is back to zero. Wait may be called from several threads and again after reuse.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(std::size_t n = 1);
  // A Done without a matching Add is ignored rather than wrapping the count, which would leave
  // every waiter blocked for good.
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

// Marks one unit of a WaitGroup done when it leaves scope, also on an exception.
class DoneGuard {
 public:
  explicit DoneGuard(WaitGroup& group) : group_(group) {}
  ~DoneGuard() { group_.Done(); }
  DoneGuard(const DoneGuard&) = delete;
  DoneGuard& operator=(const DoneGuard&) = delete;

 private:
  WaitGroup& group_;
};

}  // namespace skyvane::sync
