#include "base/protocol/log_stream.h"

#include <chrono>
#include <span>

#include "base/database/log.h"
#include "base/logging/logging.h"
#include "lib/json/json.h"
#include "lib/record/record.h"

namespace skyvane::protocol {
namespace {

// One streamed line of a package operation.
struct streamedLogMessage {
  record::Time timestamp = record::ZeroTime;
  std::string message;
};
SKYVANE_RECORD(streamedLogMessage, SKYVANE_FIELD(streamedLogMessage, timestamp, "-", "timestamp"),
               SKYVANE_FIELD(streamedLogMessage, message, "-", "message"));

// Tries for the last batch once the stream has ended, a second apart.
constexpr int finalAttempts = 3;

}  // namespace

database::LogEntry StreamedLogEntry(const database::Server& server, const std::string& line) {
  logging::Debug(line);
  Result<streamedLogMessage> decoded = json::Decode<streamedLogMessage>(line);
  if (!decoded) {
    return database::LogEntry{.timestamp = std::chrono::time_point_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now()),
                              .message = decoded.error().Text(),
                              .serverId = server.machineId};
  }
  return database::LogEntry{.timestamp = decoded->timestamp,
                            .message = std::move(decoded->message),
                            .serverId = server.machineId};
}

LogStream::LogStream(database::DbMap& db, database::Server server,
                     std::function<bool(std::string_view)> onLine)
    : db_(db),
      server_(std::move(server)),
      onLine_(std::move(onLine)),
      writer_([this] { write(); }) {}

LogStream::~LogStream() {
  Close();
  Wait();
}

void LogStream::Wait() {
  if (writer_.joinable()) writer_.join();
}

void LogStream::write() {
  Clock::time_point due;  // when the pending batch goes out
  bool retrying = false;  // the last try failed: wait for `due` even with a full batch
  for (;;) {
    std::optional<std::string> line =
        pending_.empty() ? lines_.Receive() : lines_.ReceiveUntil(due);
    if (!line && lines_.Closed()) break;
    if (line && (!onLine_ || onLine_(*line))) {
      if (pending_.empty()) due = Clock::now() + batchDelay;
      pending_.push_back(StreamedLogEntry(server_, *line));
    }
    const bool full = pending_.size() >= batchLines && !retrying;
    if (pending_.empty() || !(full || Clock::now() >= due)) continue;
    Status stored = flush();
    retrying = !stored;
    if (!stored) {
      logging::Warn(
          "Failed to insert log entries, kept for the next try",
          {{"error", stored.error()}, {"server", server_.hostname}, {"count", pending_.size()}});
      due = Clock::now() + batchDelay;
    }
  }
  flushAtEnd();
}

Status LogStream::flush() {
  if (pending_.empty()) return {};
  if (Status stored = database::AppendLogEntries(db_, pending_); !stored) return stored;
  pending_.clear();
  return {};
}

void LogStream::flushAtEnd() {
  Status stored = flush();
  for (int attempt = 1; !stored && attempt < finalAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stored = flush();
  }
  if (stored) return;
  logging::Error(
      "Failed to insert log entry",
      {{"error", stored.error()}, {"server", server_.hostname}, {"count", pending_.size()}});
  pending_.clear();
}

std::unique_ptr<LogStream> logging(database::DbMap& db, const database::Server& server,
                                   std::function<bool(std::string_view)> onLine) {
  return std::make_unique<LogStream>(db, server, std::move(onLine));
}

}  // namespace skyvane::protocol
