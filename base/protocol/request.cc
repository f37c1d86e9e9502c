#include "base/protocol/request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace skyvane::protocol {
namespace {

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// The payload must sit on one line. Encoded values always do; JSON text passed in as it stands
// (a raw message) may be spread over lines and is then written again compactly.
Result<std::string> compactPayload(const std::string& payload) {
  if (!hasLineBreak(payload)) return payload;
  // Keys keep their order: the payload is rewritten, not reinterpreted.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (value.is_discarded()) return Fail("json: payload is not valid JSON");
  return json::Encode(value);
}

}  // namespace

Request NewRequest(std::string_view command, std::string_view action, std::string_view version) {
  return Request{std::string(command), std::string(action), std::string(version), std::nullopt};
}

Result<std::string> BuildCommandLine(const Request& request, std::string_view token) {
  // A line break in the request line or the token would forge further lines of the request.
  if (hasLineBreak(request.Command) || hasLineBreak(request.Action) ||
      hasLineBreak(request.Version)) {
    return Fail("invalid request line: contains a line break");
  }
  if (hasLineBreak(token)) return Fail("invalid communication token: contains a line break");
  std::string out = fmt::format("{} {} {}", request.Command, request.Action, request.Version);
  out += fmt::format("\nToken: {}", token);
  if (request.Payload) {
    Result<std::string> payload = compactPayload(*request.Payload);
    if (!payload) return std::unexpected(payload.error());
    out += "\n\n";
    out += *payload;
  }
  out += '\n';
  return out;
}

}  // namespace skyvane::protocol
