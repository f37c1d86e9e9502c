#pragma once

// Stores the output lines of recurring container runs for every run of the process through one
// database session: lines wait in a bounded queue and go in batches, so a thousand runs that
// fall due together cost a few statements a second instead of one per line, and leave the
// pool's other sessions to requests and the runs' own reads.
//
//   RunLogWriter writer(db);
//   writer.Append(run.id, position, line);   // waits only while the queue is full
//   writer.Finish(run.id);                   // the lines and the end time are stored on return

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_recurring.h"

namespace skyvane::background {

class RunLogWriter {
 public:
  // `db` outlives the writer.
  explicit RunLogWriter(database::DbMap& db, std::size_t capacity = 4096);
  // Stores what is still queued, then ends.
  ~RunLogWriter();
  RunLogWriter(const RunLogWriter&) = delete;
  RunLogWriter& operator=(const RunLogWriter&) = delete;

  // Queues one output line of a run.
  void Append(const std::string& runId, std::int32_t position, std::string message);

  // Queues the run's end after its lines and waits until both are stored, or given up on
  // (logged).
  void Finish(const std::string& runId);

 private:
  struct Item {
    database::RecurringContainerLogEntry line;  // for an end, only the run's id
    bool end = false;
    std::uint64_t sequence = 0;
  };

  // Answers the item's sequence number.
  std::uint64_t enqueue(Item item);
  void loop();
  void store(const std::vector<Item>& batch);
  void storeLines(const std::vector<database::RecurringContainerLogEntry>& lines);
  void storeEnds(const std::vector<std::string>& runIds);

  database::DbMap& db_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::uint64_t queued_ = 0;  // sequence of the last item queued
  std::uint64_t stored_ = 0;  // every item up to this sequence is stored or given up on
  bool closing_ = false;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace skyvane::background
