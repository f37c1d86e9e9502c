#include "base/protocol/systemctl.h"

#include <fmt/format.h>

#include <utility>

#include "base/logging/logging.h"
#include "base/protocol/checked_exchange.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"
#include "base/validation/unit_name.h"
#include "lib/json/traits.h"

namespace skyvane::protocol {
namespace {

struct UnitCommand {
  const SatelliteRequest& request;
  const char* failureLog;  // "Failed to start systemd unit"
};

Status sendUnitCommand(database::DbMap& db, const database::Server& server, std::string_view unit,
                       const UnitCommand& command, const Limits& limits, std::stop_token stop) {
  if (Status named = validation::CheckUnitName(unit); !named) return named;
  Request request = NewRequest(command.request);
  request.SetPayload(std::string(unit));
  auto answer = CheckedExchange<json::RawMessage>(server, request, limits, stop);
  if (answer) return {};
  if (!answer.error().error.Is(ErrorKind::Cancelled)) {
    logging::Error(command.failureLog, {{"server", server.hostname},
                                        {"unit", std::string(unit)},
                                        {"error", answer.error().error}});
  }
  MarkAfterFailure(db, server, answer.error());
  return std::unexpected(answer.error().error);
}

}  // namespace

Result<std::vector<SystemdUnit>> ListUnits(database::DbMap& db, const database::Server& server,
                                           const Limits& limits, std::stop_token stop) {
  auto answer = CheckedExchange<std::vector<SystemdUnit>>(
      server, NewRequest(requests::SystemctlList), limits, stop);
  if (!answer) {
    if (!answer.error().error.Is(ErrorKind::Cancelled)) {
      logging::Warn("Failed to send request to server",
                    {{"server", server.hostname}, {"error", answer.error().error}});
    }
    MarkAfterFailure(db, server, answer.error());
    return std::unexpected(answer.error().error);
  }
  logging::Info("Received systemd units from server", {{"server", server.hostname}});
  return std::move(answer->Payload);
}

Status StartUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                 const Limits& limits, std::stop_token stop) {
  return sendUnitCommand(db, server, unit,
                         {requests::SystemctlStart, "Failed to start systemd unit"}, limits, stop);
}

Status StopUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                const Limits& limits, std::stop_token stop) {
  return sendUnitCommand(db, server, unit, {requests::SystemctlStop, "Failed to stop systemd unit"},
                         limits, stop);
}

Status RestartUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                   const Limits& limits, std::stop_token stop) {
  return sendUnitCommand(db, server, unit,
                         {requests::SystemctlRestart, "Failed to restart systemd unit"}, limits,
                         stop);
}

Status EnableUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                  const Limits& limits, std::stop_token stop) {
  return sendUnitCommand(
      db, server, unit, {requests::SystemctlEnable, "Failed to enable systemd unit"}, limits, stop);
}

Status DisableUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                   const Limits& limits, std::stop_token stop) {
  return sendUnitCommand(db, server, unit,
                         {requests::SystemctlDisable, "Failed to disable systemd unit"}, limits,
                         stop);
}

Result<std::vector<JournalEntry>> GetUnitLogs(database::DbMap& db, const database::Server& server,
                                              std::string_view unit, const Limits& limits,
                                              std::stop_token stop) {
  if (Status named = validation::CheckUnitName(unit); !named) {
    return std::unexpected(named.error());
  }
  Request request = NewRequest(requests::SystemctlLogs);
  request.SetPayload(UnitLogsRequest{std::string(unit), false});
  auto answer = CheckedExchange<std::vector<JournalEntry>>(server, request, limits, stop);
  if (!answer) {
    if (!answer.error().error.Is(ErrorKind::Cancelled)) {
      logging::Error("Failed to send request to server", {{"server", server.hostname},
                                                          {"unit", std::string(unit)},
                                                          {"error", answer.error().error}});
    }
    MarkAfterFailure(db, server, answer.error());
    return std::unexpected(answer.error().error);
  }
  return std::move(answer->Payload);
}

}  // namespace skyvane::protocol
