#include "base/protocol/power.h"

#include <string>

#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"

namespace skyvane::protocol {
namespace {

struct PowerCommand {
  const SatelliteRequest& request;
  const char* failureLog;    // "Failed to reboot server"
  const char* failureError;  // "failed to reboot server"
};

Status sendPowerCommand(database::DbMap& db, const database::Server& server,
                        const PowerCommand& command, const Limits& limits, std::stop_token stop) {
  auto client = NewClient<json::RawMessage>(SatelliteFor(server, limits));
  auto answer = client.SendRequest(NewRequest(command.request), stop);
  // Nothing failed that an operator must hear about: the one who asked went away.
  if (!answer && answer.error().Is(ErrorKind::Cancelled)) return std::unexpected(answer.error());
  if (!answer) {
    logging::Error(command.failureLog, {{"server", server.hostname}, {"error", answer.error()}});
    return std::unexpected(answer.error());
  }
  if (answer->StatusCode != command.request.successStatus) {
    logging::Error(command.failureLog,
                   {{"server", server.hostname}, {"status", answer->StatusCode}});
    return Fail(command.failureError);
  }
  database::MarkServerOffline(db, server);
  return {};
}

}  // namespace

Status RebootServer(database::DbMap& db, const database::Server& server, const Limits& limits,
                    std::stop_token stop) {
  return sendPowerCommand(db, server,
                          {requests::Reboot, "Failed to reboot server", "failed to reboot server"},
                          limits, stop);
}

Status ShutdownServer(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop) {
  return sendPowerCommand(
      db, server, {requests::Shutdown, "Failed to shutdown server", "failed to shutdown server"},
      limits, stop);
}

}  // namespace skyvane::protocol
