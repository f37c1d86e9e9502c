/*
 * Parses the satellite's incoming requests and builds its answers. ParseRequest consumes the raw
 * text one line at a time with takeLine: first the request line, then the token line, then an
 * optional payload after an empty line. PlainAnswer, StreamingAnswer and PacedStreamingAnswer
 * build the replies. The paced form splits the same streaming text into parts, which Reply writes
 * with pauses between them.
 */
#include "tools/satellite-sim/wire.h"

#include <fmt/format.h>

#include "base/protocol/constants.h"

namespace skyvane::sim {
namespace {

// Takes one line (without its LF, and without a CR before it) off the front of text.
std::string_view takeLine(std::string_view& text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // Without a line feed the whole remainder is the line and text becomes empty. Otherwise the line
  // feed is dropped as well, so the next call starts on the following line.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

constexpr std::string_view TokenPrefix = "Token: ";

}  // namespace

Result<IncomingRequest> ParseRequest(std::string_view raw) {
  std::string_view rest = raw;
  const std::string_view line = takeLine(rest);
  IncomingRequest request;
  const auto first = line.find(' ');
  // The request line needs exactly two spaces. For example, "A B 1" splits at positions 1 and 3.
  // Fewer than two spaces, or a third one, fails.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return Fail("malformed request line");
  }
  request.command = std::string(line.substr(0, first));
  request.action = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  // Doubled, leading or trailing spaces leave an empty part. For example, "A  1" yields an empty
  // action.
  if (request.command.empty() || request.action.empty() || request.version.empty()) {
    return Fail("malformed request line");
  }

  const std::string_view tokenLine = takeLine(rest);
  if (!tokenLine.starts_with(TokenPrefix)) return Fail("missing token line");
  request.token = std::string(tokenLine.substr(TokenPrefix.size()));

  // A request that ends right after the token line has no payload.
  if (rest.empty()) return request;
  if (!takeLine(rest).empty()) return Fail("expected an empty line before the payload");
  // Payload lines are joined without their line feeds, so JSON spread over several lines becomes
  // one text. A payload made only of empty lines leaves payload unset.
  std::string payload;
  while (!rest.empty()) payload += takeLine(rest);
  if (!payload.empty()) request.payload = std::move(payload);
  return request;
}

std::string PlainAnswer(int code, std::string_view word, std::string_view body) {
  std::string answer = fmt::format("{} {}\n", code, word);
  if (!body.empty()) {
    answer.append(body);
    // Guarantees the answer ends with a line feed whether or not the body had one.
    if (!body.ends_with('\n')) answer.push_back('\n');
  }
  return answer;
}

std::string StreamingAnswer(const std::vector<std::string>& messages) {
  std::string answer = fmt::format("{} STREAM\n\n\n", protocol::StatusCodeStream);
  for (const std::string& message : messages) {
    fmt::format_to(std::back_inserter(answer), "{} STREAMING\n\n{}\n",
                   protocol::StatusCodeStreaming, message);
  }
  // The leading line feed writes the empty line before FIN.
  fmt::format_to(std::back_inserter(answer), "\n{} FIN\n", protocol::StatusCodeFin);
  return answer;
}

Reply PacedStreamingAnswer(const std::vector<std::string>& messages,
                           std::chrono::milliseconds pause) {
  // These parts are exactly the strings that StreamingAnswer concatenates, so joining them gives
  // the same text.
  std::vector<std::string> parts{fmt::format("{} STREAM\n\n\n", protocol::StatusCodeStream)};
  for (const std::string& message : messages) {
    parts.push_back(fmt::format("{} STREAMING\n\n{}\n", protocol::StatusCodeStreaming, message));
  }
  parts.push_back(fmt::format("\n{} FIN\n", protocol::StatusCodeFin));
  return Reply(std::move(parts), pause);
}

}  // namespace skyvane::sim
