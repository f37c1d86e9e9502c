#pragma once

// The satellite's side of the line protocol: reading a request up to the control plane's
// half-close, and writing plain and streaming answers.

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

// "<code> <word>\n", then the body and a line feed when there is a body.
std::string PlainAnswer(int code, std::string_view word, std::string_view body = {});

// Status 202, two empty lines, one "203 STREAMING" block per message, and "201 FIN" after an
// empty line (so the control plane does not take the last message twice).
std::string StreamingAnswer(const std::vector<std::string>& messages);

}  // namespace skyvane::sim
