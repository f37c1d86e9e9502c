#pragma once

// A unit's live journal: a reader task that holds the streaming request to the satellite and
// hands over each message line, and a parser task that turns the lines into journal entries.
// Both queues are unbuffered, so the satellite is read no faster than the consumer takes
// entries.
//
//   auto journal = protocol::StreamUnitLogs(server, unit, limits, request.stop);
//   while (auto entry = journal->Entries().Receive()) ... send it on ...
//   journal->Wait();
//
// The stream ends when the satellite ends it, when stop fires, or when the object goes away;
// each of these closes the satellite connection and ends both tasks.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/database/models_server.h"
#include "base/protocol/connection.h"
#include "base/protocol/limits.h"
#include "base/protocol/systemctl.h"
#include "lib/error/error.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

class JournalStream {
 public:
  // Starts both tasks at once; the satellite is dialled by the reader.
  JournalStream(Satellite satellite, std::string hostname, std::string unit, std::stop_token stop);
  // Ends the stream (if it still runs) and waits for both tasks.
  ~JournalStream();
  JournalStream(const JournalStream&) = delete;
  JournalStream& operator=(const JournalStream&) = delete;

  // The entries in the order the satellite sent them; closed once the stream has ended.
  sync::Channel<JournalEntry>& Entries() { return entries_; }

  // Ends the stream now: the satellite connection closes and both tasks finish.
  void Stop() { stop_.request_stop(); }

  // Waits for both tasks and answers how the satellite request ended: success when the
  // satellite ended the stream, ErrCanceled when stop did, otherwise the failure (unreachable,
  // not a stream, a line over the limit ...).
  Status Wait();

 private:
  void read(Satellite satellite, std::string unit);
  void parse();

  const std::string hostname_;
  const std::string unit_;
  sync::Channel<std::string> lines_;
  sync::Channel<JournalEntry> entries_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> linked_;  // the caller's stop ends the stream
  Status outcome_;                                    // the reader's; read after joining it
  std::jthread reader_;
  std::jthread parser_;  // threads last: they start after, and stop before, the members above
};

// Starts the live journal of the unit (a name validation::CheckUnitName accepts) on the
// server's satellite.
std::unique_ptr<JournalStream> StreamUnitLogs(const database::Server& server, std::string_view unit,
                                              const Limits& limits, std::stop_token stop);

}  // namespace skyvane::protocol
