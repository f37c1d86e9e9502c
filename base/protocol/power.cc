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
                        const PowerCommand& command) {
  auto client = NewClient<json::RawMessage>(SatelliteFor(server));
  auto answer = client.SendRequest(NewRequest(command.request));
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

Status RebootServer(database::DbMap& db, const database::Server& server) {
  return sendPowerCommand(db, server,
                          {requests::Reboot, "Failed to reboot server", "failed to reboot server"});
}

Status ShutdownServer(database::DbMap& db, const database::Server& server) {
  return sendPowerCommand(
      db, server, {requests::Shutdown, "Failed to shutdown server", "failed to shutdown server"});
}

}  // namespace skyvane::protocol
