#pragma once

// Records the entries of actions whose outcome arrives outside any transaction of theirs (a
// satellite's answer, work that goes on after a 202): callers hand the entry over and go on, one
// writer thread adds them to the table. The queue is bounded; when it is full the entry is
// dropped, counted and logged, so a slow or unreachable database never holds up an action.
//
//   activity::Recorder recorder(db, {.dropped = &droppedCounter});
//   recorder.Submit(std::move(entry));

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "base/activity/entry.h"
#include "lib/dbmap/dbmap.h"
#include "lib/metrics/registry.h"

namespace skyvane::activity {

struct RecorderOptions {
  std::size_t capacity = 4096;  // entries waiting for the writer
  // Entries lost: the queue was full, or the database refused them. May be null.
  metrics::Counter* droppedFull = nullptr;
  metrics::Counter* droppedFailed = nullptr;
};

class Recorder {
 public:
  Recorder(dbmap::DbMap& db, RecorderOptions options);
  // Writes what is still queued, then ends the writer.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Never waits: a full queue drops the entry.
  void Submit(Entry entry);
  // Waits until every entry submitted before the call was written or dropped.
  void Flush();
  // Entries waiting now.
  std::size_t Queued() const;

 private:
  void run(std::stop_token stop);

  dbmap::DbMap& db_;
  const RecorderOptions options_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Entry> queue_;
  std::size_t submitted_ = 0;  // accepted into the queue, ever
  std::size_t finished_ = 0;   // written or dropped by the writer, ever
  std::jthread writer_;        // last: it starts once the members above exist
};

}  // namespace skyvane::activity
