#pragma once

// The plain answer of a satellite with its JSON body decoded.

#include <string>

namespace skyvane::protocol {

template <class T>
struct Response {
  int StatusCode = 0;
  std::string StatusText;
  T Payload{};  // T's empty value when the answer had no body
};

}  // namespace skyvane::protocol
