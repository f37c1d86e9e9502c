#include "base/protocol/journal_stream.h"

#include <utility>

#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"
#include "lib/json/json.h"

namespace skyvane::protocol {
namespace {

// A line that is not an entry goes into the log; a satellite may send long lines, and the log
// needs only enough of one to recognise it.
constexpr std::size_t MaxLoggedLineBytes = 1024;

std::string loggedLine(const std::string& line) {
  if (line.size() <= MaxLoggedLineBytes) return line;
  return line.substr(0, MaxLoggedLineBytes) + "...";
}

}  // namespace

JournalStream::JournalStream(Satellite satellite, std::string hostname, std::string unit,
                             std::stop_token stop)
    : hostname_(std::move(hostname)),
      unit_(std::move(unit)),
      linked_(std::move(stop), [this] { stop_.request_stop(); }),
      reader_([this, satellite = std::move(satellite)]() mutable {
        read(std::move(satellite), unit_);
      }),
      parser_([this] { parse(); }) {}

JournalStream::~JournalStream() {
  Stop();
  if (reader_.joinable()) reader_.join();
  if (parser_.joinable()) parser_.join();
}

Status JournalStream::Wait() {
  if (reader_.joinable()) reader_.join();
  if (parser_.joinable()) parser_.join();
  return outcome_;
}

void JournalStream::read(Satellite satellite, std::string unit) {
  Request request = NewRequest(requests::SystemctlLogs);
  request.SetPayload(UnitLogsRequest{std::move(unit), true});
  StreamingClient client = NewStreamingClient(std::move(satellite));
  outcome_ = client.SendStreamingRequest(request, lines_, stop_.get_token());
  if (!outcome_ && !outcome_.error().Is(ErrorKind::Cancelled)) {
    logging::Error("Failed to stream journal",
                   {{"server", hostname_}, {"unit", unit_}, {"error", outcome_.error()}});
  }
  lines_.Close();
}

void JournalStream::parse() {
  while (std::optional<std::string> line = lines_.Receive()) {
    Result<JournalEntry> entry = json::Decode<JournalEntry>(*line);
    if (!entry) {
      logging::Error("Failed to parse journal entry",
                     {{"error", entry.error()}, {"line", loggedLine(*line)}});
      continue;
    }
    if (!entries_.Send(std::move(*entry), stop_.get_token())) break;
  }
  // Nobody takes entries any more: a reader still handing over a line gives up too.
  lines_.Close();
  entries_.Close();
}

std::unique_ptr<JournalStream> StreamUnitLogs(const database::Server& server, std::string_view unit,
                                              const Limits& limits, std::stop_token stop) {
  return std::make_unique<JournalStream>(SatelliteFor(server, limits), server.hostname,
                                         std::string(unit), std::move(stop));
}

}  // namespace skyvane::protocol
