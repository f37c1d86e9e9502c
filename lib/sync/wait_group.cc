#include "lib/sync/wait_group.h"

namespace skyvane::sync {

void WaitGroup::Add(std::size_t n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (count_ == 0) return;
  if (--count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace skyvane::sync
