#pragma once

#include <iosfwd>
#include <mutex>

#include "base/logging/logging.h"
#include "base/logging/record.h"

namespace skyvane::logging {

// Filters by level, writes one line per record under a single writer lock, and hands every
// record at exactly error level to the alert sender.
class Handler {
 public:
  explicit Handler(Options options);

  bool Enabled(Level level) const { return level >= level_; }
  void Handle(Record record);

 private:
  Level level_;
  std::ostream& out_;
  AlertSender alert_;
  std::mutex writeMu_;
};

}  // namespace skyvane::logging
