#include "base/protocol/relay.h"

#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {
namespace {

// The payload of WIREGUARD UPDATE: the configuration text exactly as the relay delivered it.
struct WireguardUpdate {
  std::string configuration;
};
SKYVANE_RECORD(WireguardUpdate,
               SKYVANE_FIELD(WireguardUpdate, configuration, "-", "configuration"));

}  // namespace

void reconfigureServerWithRelay(const relay::Options& relay, const database::Server& server,
                                const Limits& limits, std::stop_token stop) {
  auto configuration = relay::GetRelayClientConfig(relay, server, stop);
  if (!configuration) {
    logging::Error("Failed to get relay client config", {{"error", configuration.error()}});
    return;
  }
  auto client = NewClient<json::RawMessage>(SatelliteFor(server, limits));
  Request request = NewRequest(requests::WireguardUpdate);
  request.SetPayload(WireguardUpdate{.configuration = *configuration});
  auto answer = client.SendRequest(request, stop);
  if (!answer) {
    logging::Error("Failed to send request to update relay config",
                   {{"server", server.hostname}, {"error", answer.error()}});
  } else if (answer->StatusCode != requests::WireguardUpdate.successStatus) {
    logging::Error("Failed to send request to update relay config",
                   {{"server", server.hostname}, {"status", answer->StatusCode}});
  }
}

}  // namespace skyvane::protocol
