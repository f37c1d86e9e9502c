#include "base/background/run_log_writer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "base/database/recurring_container.h"
#include "base/logging/logging.h"

namespace skyvane::background {
namespace {

// One statement carries at most this many items.
constexpr std::size_t batchLimit = 1000;

// A batch that fails for want of a session (all busy, database restarting) is tried again
// this often before its lines are given up on.
constexpr int attempts = 5;
constexpr std::chrono::seconds retryPause{1};

Status withRetries(const std::function<Status()>& write) {
  Status written = write();
  for (int attempt = 1; !written && IsTemporary(written.error()) && attempt < attempts; ++attempt) {
    std::this_thread::sleep_for(retryPause);
    written = write();
  }
  return written;
}

// PostgreSQL text cannot hold NUL; such a character is kept visible as the replacement
// character instead of cutting the line short.
std::string storable(std::string message) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  for (std::size_t at = message.find('\0'); at != std::string::npos;
       at = message.find('\0', at + replacement.size())) {
    message.replace(at, 1, replacement);
  }
  return message;
}

}  // namespace

RunLogWriter::RunLogWriter(database::DbMap& db, std::size_t capacity)
    : db_(db), capacity_(std::max<std::size_t>(capacity, 1)), thread_([this] { loop(); }) {}

RunLogWriter::~RunLogWriter() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RunLogWriter::Append(const std::string& runId, std::int32_t position, std::string message) {
  enqueue({.line = {.recurringContainerRunId = runId,
                    .message = storable(std::move(message)),
                    .position = position}});
}

void RunLogWriter::Finish(const std::string& runId) {
  const std::uint64_t mine = enqueue({.line = {.recurringContainerRunId = runId}, .end = true});
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stored_ >= mine; });
}

// A full queue holds the run back, and with it the reading of its satellite.
std::uint64_t RunLogWriter::enqueue(Item item) {
  std::uint64_t sequence = 0;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.size() < capacity_; });
    sequence = item.sequence = ++queued_;
    queue_.push_back(std::move(item));
  }
  changed_.notify_all();
  return sequence;
}

void RunLogWriter::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything stored
    const std::size_t count = std::min(queue_.size(), batchLimit);
    std::vector<Item> batch(std::make_move_iterator(queue_.begin()),
                            std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
    changed_.notify_all();  // room in the queue
    lock.unlock();
    store(batch);
    lock.lock();
    stored_ = batch.back().sequence;
    changed_.notify_all();
  }
}

// Lines first, then the ends they precede: a run reads as ended only with all its lines.
void RunLogWriter::store(const std::vector<Item>& batch) {
  std::vector<database::RecurringContainerLogEntry> lines;
  std::vector<std::string> ends;
  for (const Item& item : batch) {
    if (item.end) {
      ends.push_back(item.line.recurringContainerRunId);
    } else {
      lines.push_back(item.line);
    }
  }
  storeLines(lines);
  storeEnds(ends);
}

void RunLogWriter::storeLines(const std::vector<database::RecurringContainerLogEntry>& lines) {
  if (lines.empty()) return;
  const Status batched =
      withRetries([&] { return database::LogRecurringContainerRunMessages(db_, lines); });
  if (batched) return;
  // One line the database refuses must not take the others with it.
  for (const auto& line : lines) {
    const Status logged = withRetries([&] {
      return database::LogRecurringContainerRunMessage(db_, line.recurringContainerRunId,
                                                       line.message, line.position);
    });
    if (!logged) {
      logging::Warn("Failed to log recurring container run message",
                    {{"runId", line.recurringContainerRunId},
                     {"message", line.message},
                     {"currentPosition", line.position},
                     {"error", logged.error()}});
    }
  }
}

void RunLogWriter::storeEnds(const std::vector<std::string>& runIds) {
  if (runIds.empty()) return;
  const Status marked =
      withRetries([&] { return database::MarkRecurringContainerRunsEndTime(db_, runIds); });
  if (marked) return;
  for (const std::string& runId : runIds) {
    logging::Error("Failed to mark recurring container run end time",
                   {{"runId", runId}, {"error", marked.error()}});
  }
}

}  // namespace skyvane::background
