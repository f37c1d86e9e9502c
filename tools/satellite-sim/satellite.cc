#include "tools/satellite-sim/satellite.h"

#include <openssl/crypto.h>

#include <utility>
#include <vector>

#include "base/protocol/constants.h"
#include "base/protocol/satellite_requests.h"
#include "lib/json/json.h"
#include "tools/satellite-sim/document.h"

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

Satellite::Satellite(Identity identity, std::unique_ptr<Machine> machine, uint64_t packageChoice)
    : identity_(std::move(identity)), machine_(std::move(machine)), packages_(packageChoice) {}

std::string Satellite::Answer(std::string_view raw, record::Time now) {
  Result<IncomingRequest> request = ParseRequest(raw);
  if (!request) return PlainAnswer(400, "BAD_REQUEST");
  if (!sameToken(request->token, identity_.token)) return PlainAnswer(401, "UNAUTHORIZED");
  return answer(*request, now);
}

std::string Satellite::answer(const IncomingRequest& request, record::Time now) {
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
  if (request.command == protocol::CommandFirewall) return firewallOperation(request);
  if (is(request, requests::Reboot)) {
    return machine_->Reboot(now) ? PlainAnswer(protocol::StatusCodeSuccess, "OK")
                                 : PlainAnswer(403, "REFUSED");
  }
  return PlainAnswer(501, "UNSUPPORTED");
}

std::string Satellite::packageOperation(const IncomingRequest& request, record::Time now) {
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
  std::vector<std::string> messages;
  messages.reserve(lines.size());
  for (std::string& line : lines) {
    messages.push_back(json::Encode(StreamedLogMessage{now, std::move(line)}));
  }
  return StreamingAnswer(messages);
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

}  // namespace skyvane::sim
