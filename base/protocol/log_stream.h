#pragma once

// The log stream of one package operation: an unbuffered channel of streamed lines and the
// task that stores them, in arrival order, in the server's operation log. The streaming client
// is the producer; the operation closes the stream and waits for the writer before it goes on,
// so every line that arrived is stored by then.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

class LogStream {
 public:
  // onLine runs in the writer for every line taken; the line is stored unless it answers false.
  LogStream(database::DbMap& db, database::Server server, std::function<bool()> onLine = {});
  ~LogStream();  // closes and waits
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  sync::Channel<std::string>& Lines() { return lines_; }
  // No more lines; the writer ends once it has stored the one it holds.
  void Close() { lines_.Close(); }
  // Waits until the writer has stored every line it took.
  void Wait();

 private:
  void write();

  database::DbMap& db_;
  const database::Server server_;
  const std::function<bool()> onLine_;
  sync::Channel<std::string> lines_;
  std::jthread writer_;  // last: started when everything it reads exists
};

// Stores one streamed line: a JSON object {"timestamp": RFC 3339, "message": text}; a line that
// does not decode is stored with the current time and the decoding error as its message.
void StoreStreamedLine(database::DbMap& db, const database::Server& server,
                       const std::string& line);

// Opens the server's log stream.
std::unique_ptr<LogStream> logging(database::DbMap& db, const database::Server& server,
                                   std::function<bool()> onLine = {});

}  // namespace skyvane::protocol
