#include "base/protocol/request.h"

#include <fmt/format.h>

namespace skyvane::protocol {
namespace {

// Compact JSON; the text never holds a line feed because JSON escapes it inside strings.
// '<', '>', '&', U+2028 and U+2029 are escaped as on every other JSON wire of the system.
Result<std::string> encodePayload(const nlohmann::json& payload) {
  std::string text;
  try {
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Fail(fmt::format("json: {}", e.what()));
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A line break inside a request line or the token would forge further lines of the request.
bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

}  // namespace

Request NewRequest(std::string_view command, std::string_view action, std::string_view version) {
  return Request{std::string(command), std::string(action), std::string(version), std::nullopt};
}

Result<std::string> BuildCommandLine(const Request& request, std::string_view token) {
  if (hasLineBreak(request.Command) || hasLineBreak(request.Action) ||
      hasLineBreak(request.Version)) {
    return Fail("invalid request line: contains a line break");
  }
  if (hasLineBreak(token)) return Fail("invalid communication token: contains a line break");
  std::string out = fmt::format("{} {} {}", request.Command, request.Action, request.Version);
  out += fmt::format("\nToken: {}", token);
  if (request.Payload) {
    Result<std::string> payload = encodePayload(*request.Payload);
    if (!payload) return std::unexpected(payload.error());
    out += "\n\n";
    out += *payload;
  }
  out += '\n';
  return out;
}

}  // namespace skyvane::protocol
