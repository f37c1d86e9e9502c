#include "tools/satellite-sim/satellite.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/satellite_requests.h"
#include "lib/json/json.h"
#include "lib/sync/stop.h"
#include "tools/satellite-sim/document.h"
#include "tools/satellite-sim/single_run.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;

bool is(const IncomingRequest& request, const protocol::SatelliteRequest& known) {
  return request.command == known.command && request.action == known.action &&
         request.version == known.version;
}

bool sameToken(std::string_view presented, std::string_view expected) {
  return presented.size() == expected.size() &&
         CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

std::string jsonAnswer(const std::string& body) {
  return PlainAnswer(protocol::StatusCodeOk, "OK", body);
}

}  // namespace

Satellite::Satellite(Identity identity, std::unique_ptr<Machine> machine, uint64_t packageChoice,
                     std::size_t packageCount)
    : identity_(std::move(identity)),
      machine_(std::move(machine)),
      packages_(packageChoice, packageCount),
      units_(packageChoice, machine_->DockerAvailable()),
      containers_(machine_->DockerAvailable(),
                  std::chrono::time_point_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now())) {}

Reply Satellite::Answer(std::string_view raw, record::Time now) {
  Result<IncomingRequest> request = ParseRequest(raw);
  if (!request) return PlainAnswer(400, "BAD_REQUEST");
  if (!sameToken(request->token, identity_.token)) return PlainAnswer(401, "UNAUTHORIZED");
  return answer(*request, now);
}

Reply Satellite::answer(const IncomingRequest& request, record::Time now) {
  if (is(request, requests::SysinfoListV3) || is(request, requests::SysinfoListV2)) {
    return jsonAnswer(json::Encode(machine_->Collect(now)));
  }
  if (is(request, requests::DockerCheck)) {
    return machine_->DockerAvailable() ? PlainAnswer(protocol::StatusCodeSuccess, "OK")
                                       : PlainAnswer(503, "UNAVAILABLE");
  }
  if (is(request, requests::PackagesList)) return jsonAnswer(json::Encode(packages_.List()));
  if (is(request, requests::PackagesAdd) || is(request, requests::PackagesRemove) ||
      is(request, requests::PackagesUpdate)) {
    return packageOperation(request, now);
  }
  if (request.command == protocol::CommandSystemctl) return unitRequest(request, now);
  if (is(request, requests::DockerSingle)) {
    return SingleRun(request, machine_->DockerAvailable());
  }
  if (request.command == protocol::CommandDocker) return containers_.Answer(request, now);
  if (request.command == protocol::CommandFirewall) return firewallOperation(request);
  if (request.command == protocol::CommandWireguard) return wireguardOperation(request);
  if (is(request, requests::Reboot)) {
    return machine_->Reboot(now) ? PlainAnswer(protocol::StatusCodeSuccess, "OK")
                                 : PlainAnswer(403, "REFUSED");
  }
  return PlainAnswer(501, "UNSUPPORTED");
}

Reply Satellite::packageOperation(const IncomingRequest& request, record::Time now) {
  std::vector<std::string> lines;
  if (is(request, requests::PackagesUpdate)) {
    lines = packages_.Update();
  } else {
    Result<std::vector<std::string>> names =
        json::Decode<std::vector<std::string>>(request.payload.value_or("[]"));
    if (!names) return PlainAnswer(400, "BAD_REQUEST");
    lines =
        is(request, requests::PackagesAdd) ? packages_.Install(*names) : packages_.Remove(*names);
  }
  // The package manager's lines arrive while it works: the whole operation takes a second or
  // two, each line stamped with the time it is written.
  const auto pause = std::chrono::milliseconds(1500 / std::max<std::size_t>(lines.size(), 1));
  std::vector<std::string> messages;
  messages.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const record::Time at =
        now + std::chrono::duration_cast<std::chrono::microseconds>(pause * (i + 1));
    messages.push_back(json::Encode(StreamedLogMessage{at, std::move(lines[i])}));
  }
  return PacedStreamingAnswer(messages, pause);
}

sim::Answer Satellite::Respond(std::string_view raw, record::Time now) {
  Result<IncomingRequest> request = ParseRequest(raw);
  if (request && sameToken(request->token, identity_.token) &&
      is(*request, requests::SystemctlLogs)) {
    auto logs = json::Decode<protocol::UnitLogsRequest>(request->payload.value_or("{}"));
    if (logs && logs->stream && units_.Has(logs->unit)) return liveJournal(std::move(logs->unit));
  }
  if (request && sameToken(request->token, identity_.token) && is(*request, requests::DockerLogs) &&
      machine_->DockerAvailable()) {
    auto logs = json::Decode<protocol::ContainerLogsRequest>(request->payload.value_or("{}"));
    if (logs && logs->stream) {
      // A container that does not run has nothing to follow: the stream ends at once.
      if (!containers_.Running(logs->group, logs->container)) return StreamingAnswer({});
      return liveContainerLog(std::move(logs->group), std::move(logs->container));
    }
  }
  return Answer(raw, now);
}

std::string Satellite::unitRequest(const IncomingRequest& request, record::Time now) {
  if (is(request, requests::SystemctlList)) return jsonAnswer(json::Encode(units_.List()));
  if (is(request, requests::SystemctlLogs)) {
    auto logs = json::Decode<protocol::UnitLogsRequest>(request.payload.value_or("{}"));
    if (!logs) return PlainAnswer(400, "BAD_REQUEST");
    return jsonAnswer(json::Encode(units_.Journal(logs->unit, now)));
  }
  static const std::pair<const protocol::SatelliteRequest*, UnitCommand> commands[] = {
      {&requests::SystemctlStart, UnitCommand::Start},
      {&requests::SystemctlStop, UnitCommand::Stop},
      {&requests::SystemctlRestart, UnitCommand::Restart},
      {&requests::SystemctlEnable, UnitCommand::Enable},
      {&requests::SystemctlDisable, UnitCommand::Disable},
  };
  for (const auto& [known, command] : commands) {
    if (!is(request, *known)) continue;
    Result<std::string> unit = json::Decode<std::string>(request.payload.value_or(""));
    if (!unit) return PlainAnswer(400, "BAD_REQUEST");
    return units_.Apply(*unit, command, now) ? PlainAnswer(protocol::StatusCodeSuccess, "OK")
                                             : PlainAnswer(404, "NOT_FOUND");
  }
  return PlainAnswer(501, "UNSUPPORTED");
}

// The unit's lines as they come, one message block each, paced by the clock.
sim::Answer Satellite::liveJournal(std::string unit) {
  const std::string head = fmt::format("{} STREAM\n\n\n", protocol::StatusCodeStream);
  auto last = std::make_shared<record::Time>(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  return sim::Answer(
      head,
      [this, unit = std::move(unit), last](std::stop_token stop) -> std::optional<std::string> {
        protocol::JournalEntry entry = units_.NextLine(unit, *last);
        if (!sync::SleepUntil(entry.timestamp, stop)) return std::nullopt;
        *last = entry.timestamp;
        return fmt::format("{} STREAMING\n\n{}\n", protocol::StatusCodeStreaming,
                           json::Encode(entry));
      });
}

// The container's lines as they come, about one a second, until the control plane hangs up or
// the container stops.
sim::Answer Satellite::liveContainerLog(std::string group, std::string container) {
  const std::string head = fmt::format("{} STREAM\n\n\n", protocol::StatusCodeStream);
  auto last = std::make_shared<record::Time>(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  auto ended = std::make_shared<bool>(false);
  return sim::Answer(head,
                     [this, group = std::move(group), container = std::move(container), last,
                      ended](std::stop_token stop) -> std::optional<std::string> {
                       if (*ended) return std::nullopt;
                       ContainerGroups::Line line =
                           ContainerGroups::NextLine(group, container, *last);
                       if (!sync::SleepUntil(line.at, stop)) return std::nullopt;
                       *last = line.at;
                       if (!containers_.Running(group, container)) {
                         *ended = true;
                         return fmt::format("\n{} FIN\n", protocol::StatusCodeFin);
                       }
                       return fmt::format("{} STREAMING\n\n{}\n", protocol::StatusCodeStreaming,
                                          json::Encode(line.entry));
                     });
}

std::string Satellite::firewallOperation(const IncomingRequest& request) {
  const std::string done = PlainAnswer(protocol::StatusCodeSuccess, "OK");
  if (is(request, requests::FirewallEnable)) {
    firewall_.Enable();
    return done;
  }
  if (is(request, requests::FirewallDisable)) {
    firewall_.Disable();
    return done;
  }
  if (is(request, requests::FirewallUpdate)) {
    return firewall_.Replace(request.payload.value_or("")) ? done : PlainAnswer(400, "BAD_REQUEST");
  }
  return PlainAnswer(501, "UNSUPPORTED");
}

std::string Satellite::wireguardOperation(const IncomingRequest& request) {
  if (!is(request, requests::WireguardUpdate)) return PlainAnswer(501, "UNSUPPORTED");
  if (!wireguard_.Replace(request.payload.value_or(""))) return PlainAnswer(400, "BAD_REQUEST");
  logging::Info("Applied relay configuration",
                {{"server", identity_.hostname}, {"address", wireguard_.Address()}});
  return PlainAnswer(protocol::StatusCodeSuccess, "OK");
}

}  // namespace skyvane::sim
