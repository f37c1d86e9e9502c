#include "base/protocol/container_logs.h"

#include <string>
#include <utility>

#include "base/logging/logging.h"
#include "base/protocol/checked_exchange.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {
namespace {

Request logsRequest(std::string_view group, std::string_view container, bool stream) {
  Request request = NewRequest(requests::DockerLogs);
  request.SetPayload(ContainerLogsRequest{std::string(group), std::string(container), stream});
  return request;
}

}  // namespace

Result<std::optional<std::vector<DockerLogEntry>>> GetContainerLogs(
    database::DbMap& db, const database::Server& server, std::string_view group,
    std::string_view container, const Limits& limits, std::stop_token stop) {
  auto answer = CheckedExchange<std::optional<std::vector<DockerLogEntry>>>(
      server, logsRequest(group, container, false), limits, stop);
  if (!answer) {
    if (!answer.error().error.Is(ErrorKind::Cancelled)) {
      logging::Error("Failed to send request to server", {{"server", server.hostname},
                                                          {"group", std::string(group)},
                                                          {"container", std::string(container)},
                                                          {"error", answer.error().error}});
    }
    MarkAfterFailure(db, server, answer.error());
    return std::unexpected(answer.error().error);
  }
  return std::move(answer->Payload);
}

std::unique_ptr<ContainerLogStream> StreamContainerLogs(const database::Server& server,
                                                        std::string_view group,
                                                        std::string_view container,
                                                        const Limits& limits,
                                                        std::stop_token stop) {
  StreamReports reports{
      .failed =
          [hostname = server.hostname, group = std::string(group),
           container = std::string(container)](const Error& error) {
            logging::Error("Failed to stream docker logs", {{"server", hostname},
                                                            {"group", group},
                                                            {"container", container},
                                                            {"error", error}});
          },
      .unparsable =
          [](const Error& error, const std::string& line) {
            logging::Error("Failed to parse docker log entry", {{"error", error}, {"line", line}});
          },
  };
  return std::make_unique<ContainerLogStream>(SatelliteFor(server, limits),
                                              logsRequest(group, container, true),
                                              std::move(reports), std::move(stop));
}

}  // namespace skyvane::protocol
