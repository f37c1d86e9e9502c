#include <optional>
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
  // Optional, so that a 200 answer without a document (no body, or "null") is told apart from
  // a document with every member left out.
  auto client =
      protocol::NewClient<std::optional<systemInformation>>(protocol::SatelliteFor(server, limits));
  const protocol::Request request = protocol::NewRequest(protocol::CommandSystemInformation,
                                                         protocol::ActionList, protocolVersion);
  if (Status connected = client.Connect(request, stop); !connected) {
    logging::Error("Failed to connect to server",
                   {{"server", server.hostname}, {"error", connected.error()}});
    return std::unexpected(connected.error());
  }

  auto answer = client.SendRequest(request, stop);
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
  // An answer that carries no document cannot be decoded into one: the attempt fails like an
  // exchange that broke, instead of wiping the stored inventory with empty values.
  Status decoded = answer->Payload
                       ? checkDocumentBounds(*answer->Payload)
                       : Fail(ErrorKind::Protocol, "sysinfo answer carries no document");
  if (!decoded) {
    logging::Error("Failed to send sysinfo request",
                   {{"server", server.hostname}, {"error", decoded.error()}});
    return std::unexpected(decoded.error());
  }
  return std::move(*answer->Payload);
}

}  // namespace skyvane::background
