#include "base/protocol/journal_stream.h"

#include <string>

#include "base/logging/logging.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {

std::unique_ptr<JournalStream> StreamUnitLogs(const database::Server& server, std::string_view unit,
                                              const Limits& limits, std::stop_token stop) {
  Request request = NewRequest(requests::SystemctlLogs);
  request.SetPayload(UnitLogsRequest{std::string(unit), true});
  StreamReports reports{
      .failed =
          [hostname = server.hostname, unit = std::string(unit)](const Error& error) {
            logging::Error("Failed to stream journal",
                           {{"server", hostname}, {"unit", unit}, {"error", error}});
          },
      .unparsable =
          [](const Error& error, const std::string& line) {
            logging::Error("Failed to parse journal entry", {{"error", error}, {"line", line}});
          },
  };
  return std::make_unique<JournalStream>(SatelliteFor(server, limits), std::move(request),
                                         std::move(reports), std::move(stop));
}

}  // namespace skyvane::protocol
