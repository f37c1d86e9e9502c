#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>

#include "base/logging/logging.h"
#include "base/logging/record.h"

namespace skyvane::logging {

// Filters by level, writes one line per record under a single writer lock, and hands every
// record at exactly error level to the alert worker.
class Handler {
 public:
  explicit Handler(Options options);

  bool Enabled(Level level) const { return level >= level_; }
  void Handle(const Record& record);

 private:
  Level level_;
  std::ostream& out_;
  std::shared_ptr<AlertWorker> alerts_;
  std::mutex writeMu_;
};

}  // namespace skyvane::logging
