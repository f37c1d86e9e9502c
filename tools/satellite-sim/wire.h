#pragma once

// The satellite's side of the line protocol: reading a request up to the control plane's
// half-close, and writing plain and streaming answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::sim {

struct IncomingRequest {
  std::string command;
  std::string action;
  std::string version;
  std::string token;
  std::optional<std::string> payload;  // the JSON text, when the request carried one

  std::string Line() const { return command + ' ' + action + ' ' + version; }
};

// "<command> <action> <version>\nToken: <token>\n", optionally followed by "\n<json>\n".
Result<IncomingRequest> ParseRequest(std::string_view raw);

// What the satellite writes back: one or more parts, with a pause before each part after the
// first, as a package manager's lines arrive while it works.
struct Reply {
  Reply(std::string whole) : parts{std::move(whole)} {}  // NOLINT: a plain answer converts
  Reply(std::vector<std::string> paced, std::chrono::milliseconds pauseBetween)
      : parts(std::move(paced)), pause(pauseBetween) {}

  std::vector<std::string> parts;
  std::chrono::milliseconds pause{0};
};

// "<code> <word>\n", then the body and a line feed when there is a body.
std::string PlainAnswer(int code, std::string_view word, std::string_view body = {});

// Status 202, two empty lines, one "203 STREAMING" block per message, and "201 FIN" after an
// empty line (so the control plane does not take the last message twice).
std::string StreamingAnswer(const std::vector<std::string>& messages);

// The same answer written block by block, `pause` apart.
Reply PacedStreamingAnswer(const std::vector<std::string>& messages,
                           std::chrono::milliseconds pause);

}  // namespace skyvane::sim
