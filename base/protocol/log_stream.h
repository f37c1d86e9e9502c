#pragma once

// The log stream of one package operation: an unbuffered channel of streamed lines and the
// task that stores them, in arrival order, in the server's operation log. The streaming client
// is the producer; the operation closes the stream and waits for the writer before it goes on,
// so every line that arrived is stored by then.
//
// Lines are written in batches, one statement on one pooled session at a time: a batch goes
// out when it holds batchLines lines, when batchDelay has passed since its first line, and at
// the end. A batch that cannot be written (no free session in time) is kept and tried again
// with the next one, so a busy pool slows the stream down rather than losing lines.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_packages.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

class LogStream {
 public:
  static constexpr std::size_t batchLines = 256;
  static constexpr std::chrono::milliseconds batchDelay{500};

  // onLine runs in the writer for every line taken; the line is stored unless it answers false.
  LogStream(database::DbMap& db, database::Server server,
            std::function<bool(std::string_view line)> onLine = {});
  ~LogStream();  // closes and waits
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  sync::Channel<std::string>& Lines() { return lines_; }
  // No more lines; the writer ends once it has stored the ones it holds.
  void Close() { lines_.Close(); }
  // Waits until the writer has stored every line it took.
  void Wait();

 private:
  using Clock = std::chrono::steady_clock;
  void write();
  // Writes the pending lines in one statement; on failure they stay pending.
  Status flush();
  void flushAtEnd();

  database::DbMap& db_;
  const database::Server server_;
  const std::function<bool(std::string_view)> onLine_;
  sync::Channel<std::string> lines_;
  std::vector<database::LogEntry> pending_;  // the writer's own
  std::jthread writer_;                      // last: started when everything it reads exists
};

// One streamed line as its log entry: a JSON object {"timestamp": RFC 3339, "message": text}; a
// line that does not decode gets the current time and the decoding error as its message.
database::LogEntry StreamedLogEntry(const database::Server& server, const std::string& line);

// Opens the server's log stream.
std::unique_ptr<LogStream> logging(database::DbMap& db, const database::Server& server,
                                   std::function<bool(std::string_view line)> onLine = {});

}  // namespace skyvane::protocol
