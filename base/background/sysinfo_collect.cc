#include <string_view>

#include "base/background/sysinfo_internal.h"
#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/constants.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::background {

Result<systemInformation> collectInfo(const database::Server& server,
                                      const protocol::Limits& limits,
                                      std::string_view protocolVersion, std::stop_token stop) {
  auto client = protocol::NewClient<systemInformation>(protocol::SatelliteFor(server, limits));
  if (Status connected = client.Connect(stop); !connected) {
    logging::Error("Failed to connect to server",
                   {{"server", server.hostname}, {"error", connected.error()}});
    return std::unexpected(connected.error());
  }

  auto answer = client.SendRequest(protocol::NewRequest(protocol::CommandSystemInformation,
                                                        protocol::ActionList, protocolVersion),
                                   stop);
  if (!answer) {
    logging::Error("Failed to send sysinfo request",
                   {{"server", server.hostname}, {"error", answer.error()}});
    return std::unexpected(answer.error());
  }
  if (answer->StatusCode != protocol::StatusCodeOk) {
    logging::Error("Sysinfo request failed",
                   {{"server", server.hostname}, {"status_code", answer->StatusCode}});
    return Fail(answer->StatusText);
  }
  if (Status bounded = checkDocumentBounds(answer->Payload); !bounded) {
    logging::Error("Failed to send sysinfo request",
                   {{"server", server.hostname}, {"error", bounded.error()}});
    return std::unexpected(bounded.error());
  }
  return std::move(answer->Payload);
}

}  // namespace skyvane::background
