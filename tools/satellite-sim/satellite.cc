#include "tools/satellite-sim/satellite.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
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

Satellite::Satellite(Identity identity, std::unique_ptr<Machine> machine, uint64_t packageChoice,
                     std::size_t packageCount)
    : identity_(std::move(identity)),
      machine_(std::move(machine)),
      packages_(packageChoice, packageCount) {}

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

}  // namespace skyvane::sim
