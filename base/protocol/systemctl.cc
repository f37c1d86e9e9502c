#include "base/protocol/systemctl.h"

#include <fmt/format.h>

#include <utility>

#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemmanagement.h"
#include "base/validation/unit_name.h"
#include "lib/json/traits.h"

namespace skyvane::protocol {
namespace {

// A failed exchange and what it says about the server.
struct Failure {
  Error error;
  bool network = false;  // no connection, or it broke or stalled: the server is gone
};

// Only a success status means the satellite did what was asked; an error status ("500 ERROR")
// with or without a body is the operation's failure.
bool successStatus(int code) { return code >= 200 && code < 300; }

// One plain exchange. Connecting is a step of its own so that every way it fails (refused,
// unreachable, timed out, a bad address) counts as the network's. An error status is a failure
// of the satellite, not of the network.
template <class T>
std::expected<Response<T>, Failure> exchange(const database::Server& server, const Request& request,
                                             const Limits& limits, std::stop_token stop) {
  auto client = NewClient<T>(SatelliteFor(server, limits));
  if (Status connected = client.Connect(stop); !connected) {
    return std::unexpected(Failure{connected.error(), true});
  }
  Result<Response<T>> answer = client.SendRequest(request, stop);
  if (!answer) {
    const Error& err = answer.error();
    const bool network = err.Is(ErrorKind::Unavailable) || err.Is(ErrorKind::TimedOut);
    return std::unexpected(Failure{err, network});
  }
  if (!successStatus(answer->StatusCode)) {
    return std::unexpected(Failure{
        Error(ErrorKind::Protocol,
              fmt::format("satellite answered {} {}", answer->StatusCode, answer->StatusText)),
        false});
  }
  return std::move(*answer);
}

// The online flag after a failure; a cancelled exchange says nothing about the server.
void markAfter(database::DbMap& db, const database::Server& server, const Failure& failure) {
  if (failure.error.Is(ErrorKind::Cancelled)) return;
  if (failure.network) {
    database::MarkServerOffline(db, server);
  } else {
    database::MarkServerOnline(db, server);
  }
}

struct UnitCommand {
  const SatelliteRequest& request;
  const char* failureLog;  // "Failed to start systemd unit"
};

Status sendUnitCommand(database::DbMap& db, const database::Server& server, std::string_view unit,
                       const UnitCommand& command, const Limits& limits, std::stop_token stop) {
  if (Status named = validation::CheckUnitName(unit); !named) return named;
  Request request = NewRequest(command.request);
  request.SetPayload(std::string(unit));
  auto answer = exchange<json::RawMessage>(server, request, limits, stop);
  if (answer) return {};
  if (!answer.error().error.Is(ErrorKind::Cancelled)) {
    logging::Error(command.failureLog, {{"server", server.hostname},
                                        {"unit", std::string(unit)},
                                        {"error", answer.error().error}});
  }
  markAfter(db, server, answer.error());
  return std::unexpected(answer.error().error);
}

}  // namespace

Result<std::vector<SystemdUnit>> ListUnits(database::DbMap& db, const database::Server& server,
                                           const Limits& limits, std::stop_token stop) {
  auto answer =
      exchange<std::vector<SystemdUnit>>(server, NewRequest(requests::SystemctlList), limits, stop);
  if (!answer) {
    if (!answer.error().error.Is(ErrorKind::Cancelled)) {
      logging::Warn("Failed to send request to server",
                    {{"server", server.hostname}, {"error", answer.error().error}});
    }
    markAfter(db, server, answer.error());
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
  auto answer = exchange<std::vector<JournalEntry>>(server, request, limits, stop);
  if (!answer) {
    if (!answer.error().error.Is(ErrorKind::Cancelled)) {
      logging::Error("Failed to send request to server", {{"server", server.hostname},
                                                          {"unit", std::string(unit)},
                                                          {"error", answer.error().error}});
    }
    markAfter(db, server, answer.error());
    return std::unexpected(answer.error().error);
  }
  return std::move(answer->Payload);
}

}  // namespace skyvane::protocol
