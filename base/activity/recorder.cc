#include "base/activity/recorder.h"

#include <utility>

#include "base/activity/store.h"
#include "base/logging/logging.h"

namespace skyvane::activity {

Recorder::Recorder(dbmap::DbMap& db, RecorderOptions options)
    : db_(db), options_(options), writer_([this](std::stop_token stop) { run(stop); }) {}

Recorder::~Recorder() {
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
}

void Recorder::Submit(Entry entry) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() < options_.capacity) {
      queue_.push_back(std::move(entry));
      ++submitted_;
      changed_.notify_all();
      return;
    }
  }
  if (options_.droppedFull) options_.droppedFull->Inc();
  logging::Warn("Activity queue full, entry dropped",
                {{"action", entry.action}, {"machineId", entry.serverId}});
}

void Recorder::Flush() {
  std::unique_lock lock(mu_);
  const std::size_t target = submitted_;
  changed_.wait(lock, [&] { return finished_ >= target; });
}

std::size_t Recorder::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void Recorder::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (true) {
    // At stop the queue is written out before the writer ends.
    changed_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (Status st = Record(db_, entry); !st) {
      if (options_.droppedFailed) options_.droppedFailed->Inc();
      logging::Error(
          "Failed to record activity",
          {{"action", entry.action}, {"machineId", entry.serverId}, {"error", st.error()}});
    }
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace skyvane::activity
