#include "base/protocol/container.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"
#include "lib/json/traits.h"

namespace skyvane::protocol {
namespace {

// The definition as the satellite takes it: the stored record without its id, flag and server.
database::ContainerGroup definitionOf(const database::DatabaseContainerGroup& group) {
  return database::ContainerGroup{group.group, group.containers, group.networks};
}

// Sends the request; any answer but the request's success status fails with the operation's
// text, e.g. "failed to start group %s: %s".
template <class T>
Result<Response<T>> send(const database::Server& server, const SatelliteRequest& known,
                         const Request& request, std::string_view name, const char* failure,
                         const Limits& limits, std::stop_token stop) {
  auto client = NewClient<T>(SatelliteFor(server, limits));
  Result<Response<T>> answer = client.SendRequest(request, stop);
  if (!answer) return std::unexpected(answer.error());
  if (answer->StatusCode != known.successStatus) {
    return Fail(ErrorKind::Protocol, fmt::format(fmt::runtime(failure), name, answer->StatusText));
  }
  return answer;
}

Status sendNamed(const database::Server& server, const SatelliteRequest& known,
                 std::string_view name, const char* failure, const Limits& limits,
                 std::stop_token stop) {
  Request request = NewRequest(known);
  request.SetPayload(std::string(name));
  auto answer = send<json::RawMessage>(server, known, request, name, failure, limits, stop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Status sendDefinition(const database::Server& server, const SatelliteRequest& known,
                      const database::DatabaseContainerGroup& group, const char* failure,
                      const Limits& limits, std::stop_token stop) {
  Request request = NewRequest(known);
  request.SetPayload(definitionOf(group));
  auto answer = send<json::RawMessage>(server, known, request, group.group, failure, limits, stop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

Status CreateContainerGroup(const database::Server& server,
                            const database::DatabaseContainerGroup& group, const Limits& limits,
                            std::stop_token stop) {
  return sendDefinition(server, requests::DockerCreate, group, "failed to create group {}: {}",
                        limits, stop);
}

Status ReconfigureContainerGroup(const database::Server& server,
                                 const database::DatabaseContainerGroup& group,
                                 const Limits& limits, std::stop_token stop) {
  return sendDefinition(server, requests::DockerReconfigure, group,
                        "failed to reconfigure group {}: {}", limits, stop);
}

Status StartContainerGroup(const database::Server& server, std::string_view name,
                           const Limits& limits, std::stop_token stop) {
  return sendNamed(server, requests::DockerStart, name, "failed to start group {}: {}", limits,
                   stop);
}

Status StopContainerGroup(const database::Server& server, std::string_view name,
                          const Limits& limits, std::stop_token stop) {
  return sendNamed(server, requests::DockerStop, name, "failed to stop group {}: {}", limits, stop);
}

Status RestartContainerGroup(const database::Server& server, std::string_view name,
                             const Limits& limits, std::stop_token stop) {
  return sendNamed(server, requests::DockerRestart, name, "failed to restart group {}: {}", limits,
                   stop);
}

Status UpdateContainerGroup(const database::Server& server, std::string_view name,
                            const Limits& limits, std::stop_token stop) {
  return sendNamed(server, requests::DockerUpdate, name, "failed to update group {}: {}", limits,
                   stop);
}

Status DeleteContainerGroup(const database::Server& server, std::string_view name,
                            const Limits& limits, std::stop_token stop) {
  return sendNamed(server, requests::DockerDelete, name, "failed to delete group {}: {}", limits,
                   stop);
}

Result<std::optional<std::vector<ContainerGroupStatusResult>>> ContainerGroupStatus(
    const database::Server& server, std::string_view name, const Limits& limits,
    std::stop_token stop) {
  Request request = NewRequest(requests::DockerStatus);
  request.SetPayload(std::string(name));
  auto answer = send<std::optional<std::vector<ContainerGroupStatusResult>>>(
      server, requests::DockerStatus, request, name, "failed to get group status {}: {}", limits,
      stop);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->Payload);
}

}  // namespace skyvane::protocol
