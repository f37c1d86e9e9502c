#include "base/protocol/systemmanagement.h"

#include "base/protocol/client.h"
#include "base/protocol/constants.h"
#include "base/protocol/satellite_requests.h"
#include "lib/json/traits.h"

namespace skyvane::protocol {

Satellite SatelliteFor(const database::Server& server, const Limits& limits) {
  return Satellite{server.communicationHost, server.communicationPort, server.communicationToken,
                   limits};
}

bool DockerAvailable(const database::Server& server, const Limits& limits, std::stop_token stop) {
  // The body, if any, only has to be JSON; its content means nothing to the probe.
  auto client = NewClient<json::RawMessage>(SatelliteFor(server, limits));
  auto answer = client.SendRequest(NewRequest(requests::DockerCheck), stop);
  return answer && answer->StatusCode == StatusCodeSuccess;
}

}  // namespace skyvane::protocol
