#pragma once

// One satellite request: the request line and an optional JSON payload.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::protocol {

struct Request {
  std::string Command;
  std::string Action;
  std::string Version;
  std::optional<nlohmann::json> Payload;  // none: the request carries no payload
};

// A request without payload; operations that send one set Payload.
Request NewRequest(std::string_view command, std::string_view action, std::string_view version);

// The request as written on the wire: "<command> <action> <version>\nToken: <token>", then
// "\n\n<compact JSON>" when there is a payload, then one final "\n". Fails only when the payload
// cannot be encoded.
Result<std::string> BuildCommandLine(const Request& request, std::string_view token);

}  // namespace skyvane::protocol
