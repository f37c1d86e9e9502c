#include "lib/sync/task_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace skyvane::sync {

namespace {

void runGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // The task owns its failures; the pool only guarantees that it finishes.
  }
}

}  // namespace

TaskPool::TaskPool(std::size_t limit, std::size_t maxQueued)
    : limit_(std::max<std::size_t>(limit, 1)), maxQueued_(std::max<std::size_t>(maxQueued, 1)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();  // joins, after the workers have drained the queue
}

void TaskPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  space_.wait(lock, [this] { return queue_.size() < maxQueued_; });
  enqueue(lock, std::move(task));
}

bool TaskPool::TrySubmit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (queue_.size() >= maxQueued_) return false;
  enqueue(lock, std::move(task));
  return true;
}

TaskPool::Load TaskPool::Current() const {
  std::lock_guard lock(mu_);
  return Load{.queued = queue_.size(), .running = pending_ - queue_.size()};
}

std::size_t TaskPool::DropQueued() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
    pending_ -= dropped.size();
    if (pending_ == 0) finished_.notify_all();
  }
  space_.notify_all();
  return dropped.size();  // destroyed outside the lock
}

void TaskPool::enqueue(std::unique_lock<std::mutex>& lock, std::function<void()> task) {
  queue_.push_back(std::move(task));
  ++pending_;
  if (queue_.size() <= idle_ || workers_.size() >= limit_) {
    wake_.notify_one();
    return;
  }
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had. Existing workers will get to the task; without any, run it here so
    // that nothing submitted is lost.
    if (!workers_.empty()) {
      wake_.notify_one();
      return;
    }
    auto inline_task = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    runGuarded(inline_task);
    lock.lock();
    if (--pending_ == 0) finished_.notify_all();
  }
}

void TaskPool::Wait() {
  std::unique_lock lock(mu_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void TaskPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    space_.notify_one();
    lock.unlock();
    runGuarded(task);
    task = nullptr;  // release captures outside the lock
    lock.lock();
    if (--pending_ == 0) finished_.notify_all();
  }
}

}  // namespace skyvane::sync
