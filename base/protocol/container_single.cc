#include "base/protocol/container_single.h"

#include <utility>

#include "base/logging/logging.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {

std::unique_ptr<SingleContainerStream> StartSingleContainerAndWait(
    const database::Server& server, std::string_view name, bool remove, std::stop_token stop,
    const database::Container& container, const Limits& limits) {
  Request request = NewRequest(requests::DockerSingle);
  request.SetPayload(SingleContainerRequest{
      .metadata = {.name = std::string(name), .wait = true, .remove = remove},
      .container = container});
  // The caller tells why a run failed, in the run's own output and the log.
  StreamReports reports{
      .failed = [](const Error&) {},
      .unparsable =
          [](const Error& error, const std::string& line) {
            logging::Error("Failed to parse docker log entry", {{"error", error}, {"line", line}});
          },
  };
  return std::make_unique<SingleContainerStream>(SatelliteFor(server, limits), std::move(request),
                                                 std::move(reports), std::move(stop),
                                                 EndLine::Required);
}

}  // namespace skyvane::protocol
