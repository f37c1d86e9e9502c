#pragma once

// One satellite request: the request line and an optional JSON payload.

#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/json/json.h"

namespace skyvane::protocol {

struct Request {
  std::string Command;
  std::string Action;
  std::string Version;
  // The payload's JSON text; none when the request carries no payload.
  std::optional<std::string> Payload;

  // Sets the payload to value in the JSON form every peer of the system reads.
  template <class T>
  void SetPayload(const T& value) {
    Payload = json::Encode(value);
  }
};

// A request without payload; operations that send one call SetPayload.
Request NewRequest(std::string_view command, std::string_view action, std::string_view version);

// The request as written on the wire: "<command> <action> <version>\nToken: <token>", then
// "\n\n<compact JSON>" when there is a payload, then one final "\n". Fails when the payload is
// not JSON or a line break would forge further request lines.
Result<std::string> BuildCommandLine(const Request& request, std::string_view token);

}  // namespace skyvane::protocol
