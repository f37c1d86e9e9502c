#include "base/protocol/log_stream.h"

#include <chrono>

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

}  // namespace

void StoreStreamedLine(database::DbMap& db, const database::Server& server,
                       const std::string& line) {
  logging::Debug(line);
  Result<streamedLogMessage> decoded = json::Decode<streamedLogMessage>(line);
  if (!decoded) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return database::Log(db, server, now, decoded.error().Text());
  }
  database::Log(db, server, decoded->timestamp, decoded->message);
}

LogStream::LogStream(database::DbMap& db, database::Server server, std::function<bool()> onLine)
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
  while (std::optional<std::string> line = lines_.Receive()) {
    if (onLine_ && !onLine_()) continue;
    StoreStreamedLine(db_, server_, *line);
  }
}

std::unique_ptr<LogStream> logging(database::DbMap& db, const database::Server& server,
                                   std::function<bool()> onLine) {
  return std::make_unique<LogStream>(db, server, std::move(onLine));
}

}  // namespace skyvane::protocol
