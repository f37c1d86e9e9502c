#include "base/logging/alert_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <unordered_map>
#include <utility>

#include "base/logging/alert.h"
#include "base/logging/logging.h"

namespace skyvane::logging {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct Pending {
  Record record;
  std::uint64_t repeated = 0;  // 0: a first alert; n: stands for n merged records
};

// The repeats of one failure since its last alert.
struct Window {
  Clock::time_point ends;
  std::uint64_t count = 0;
  Record latest;
};

std::string repeatKey(const Record& record) {
  return fmt::format("{}:{}\n{}", record.where.file_name(), record.where.line(), record.message);
}

}  // namespace

struct AlertWorker::State {
  State(AlertOptions o, AlertSender s) : options(o), send(std::move(s)) {}

  void Submit(const Record& record);
  void Run();

  // Moves the counts of windows that have ended into the queue while it has room; returns when
  // the next window ends.
  Clock::time_point closeWindows(Clock::time_point now);
  void post(std::unique_lock<std::mutex>& lock, Pending next);
  void drain(std::unique_lock<std::mutex>& lock);
  // The count of an overflow that has ended, to report once.
  std::uint64_t takeOverflow();

  const AlertOptions options;
  const AlertSender send;

  mutable std::mutex mu;
  std::condition_variable wake;
  std::deque<Pending> queue;
  std::unordered_map<std::string, Window> windows;
  bool stopping = false;
  Clock::time_point drainUntil;
  bool overflowing = false;
  std::uint64_t overflowDropped = 0;
  AlertStats stats;
};

void AlertWorker::State::Submit(const Record& record) {
  // Bounded before the lock: a huge attribute costs the logging thread one short copy.
  Record copy = BoundedCopy(record, options.maxValueBytes, options.maxTextBytes);
  std::string key = repeatKey(copy);
  bool overflowStarted = false;
  {
    std::lock_guard lock(mu);
    ++stats.submitted;
    if (stopping) {
      ++stats.dropped;
      return;
    }
    const Clock::time_point now = Clock::now();
    auto window = windows.find(key);
    // A window that has ended but still holds a count is merged into until its alert goes out.
    if (window != windows.end() && (now < window->second.ends || window->second.count > 0)) {
      ++window->second.count;
      window->second.latest = std::move(copy);
      ++stats.merged;
      return;
    }
    if (queue.size() >= options.capacity) {
      ++stats.dropped;
      ++overflowDropped;
      overflowStarted = !std::exchange(overflowing, true);
    } else {
      if (window != windows.end()) {
        window->second.ends = now + options.repeatWindow;
      } else if (windows.size() < options.capacity) {
        windows.emplace(std::move(key),
                        Window{.ends = now + options.repeatWindow, .count = 0, .latest = {}});
      }
      queue.push_back({std::move(copy), 0});
      wake.notify_one();
    }
  }
  if (overflowStarted) {
    Warn("Alert queue is full, dropping alerts",
         {{"capacity", static_cast<std::int64_t>(options.capacity)}});
  }
}

Clock::time_point AlertWorker::State::closeWindows(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (auto it = windows.begin(); it != windows.end();) {
    Window& window = it->second;
    if (window.ends <= now) {
      if (window.count == 0) {
        it = windows.erase(it);
        continue;
      }
      // With the queue full the count goes on growing until there is room, so a stalled alert
      // server does not pile up a count per window.
      if (queue.size() < options.capacity) {
        queue.push_back({std::move(window.latest), std::exchange(window.count, 0)});
        window.ends = now + options.repeatWindow;
      }
    }
    next = std::min(next, window.ends);
    ++it;
  }
  return next;
}

std::uint64_t AlertWorker::State::takeOverflow() {
  if (!overflowing) return 0;
  overflowing = false;
  return std::exchange(overflowDropped, 0);
}

void AlertWorker::State::post(std::unique_lock<std::mutex>& lock, Pending next) {
  const milliseconds limit =
      stopping
          ? std::max(milliseconds(1), std::chrono::ceil<milliseconds>(drainUntil - Clock::now()))
          : milliseconds::max();
  ++stats.posted;
  lock.unlock();
  try {
    send(AlertTitle, AlertText(next.record, next.repeated, options.maxTextBytes), limit);
  } catch (const std::exception& e) {
    Warn("Failed to send notification", {{"error", e.what()}});
  }
  lock.lock();
}

void AlertWorker::State::Run() {
  std::unique_lock lock(mu);
  while (!stopping) {
    const Clock::time_point nextWindow = closeWindows(Clock::now());
    if (queue.empty()) {
      if (const std::uint64_t lost = takeOverflow(); lost > 0) {
        lock.unlock();
        Warn("Alerts were dropped while the queue was full",
             {{"dropped", static_cast<std::int64_t>(lost)}});
        lock.lock();
        continue;
      }
      auto ready = [&] { return stopping || !queue.empty(); };
      if (nextWindow == Clock::time_point::max()) {
        wake.wait(lock, ready);
      } else {
        wake.wait_until(lock, nextWindow, ready);
      }
      continue;
    }
    Pending next = std::move(queue.front());
    queue.pop_front();
    post(lock, std::move(next));
  }
  drain(lock);
}

void AlertWorker::State::drain(std::unique_lock<std::mutex>& lock) {
  // The counts of pending repeats go out too: they are what an operator misses most.
  for (auto& [key, window] : windows) {
    if (window.count > 0) queue.push_back({std::move(window.latest), window.count});
  }
  windows.clear();
  while (!queue.empty() && Clock::now() < drainUntil) {
    Pending next = std::move(queue.front());
    queue.pop_front();
    post(lock, std::move(next));
  }
  const std::uint64_t overflow = takeOverflow();
  const std::uint64_t left = queue.size();
  stats.dropped += left;
  queue.clear();
  lock.unlock();
  if (overflow > 0) {
    Warn("Alerts were dropped while the queue was full",
         {{"dropped", static_cast<std::int64_t>(overflow)}});
  }
  if (left > 0) Warn("Alerts dropped at shutdown", {{"dropped", static_cast<std::int64_t>(left)}});
}

AlertWorker::AlertWorker(AlertOptions options, AlertSender send)
    : state_(std::make_shared<State>(options, std::move(send))),
      thread_([state = state_] { state->Run(); }) {}

AlertWorker::~AlertWorker() { Stop(state_->options.drainTimeout); }

void AlertWorker::Submit(const Record& record) { state_->Submit(record); }

void AlertWorker::Stop(milliseconds drain) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->stopping) {
      state_->stopping = true;
      // A day stands for "as long as it takes" without overflowing the clock.
      state_->drainUntil =
          Clock::now() + std::clamp(drain, milliseconds(0), milliseconds(86'400'000));
    }
    state_->wake.notify_all();
  }
  std::lock_guard lock(stopMu_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the last owner let go on the worker itself: it ends on its own
  } else {
    thread_.join();
  }
}

AlertStats AlertWorker::Stats() const {
  std::lock_guard lock(state_->mu);
  AlertStats stats = state_->stats;
  stats.queued = state_->queue.size();
  return stats;
}

}  // namespace skyvane::logging
