#include "base/protocol/timeouts.h"

#include "lib/env/env.h"

namespace skyvane::protocol {
namespace {

// A zero limit would fail every exchange at once; it is read as "use the default".
std::chrono::milliseconds positiveOr(const char* name, std::chrono::milliseconds fallback) {
  const std::chrono::milliseconds value = env::DurationOr(name, fallback);
  return value.count() > 0 ? value : fallback;
}

}  // namespace

std::chrono::milliseconds ConnectTimeout() {
  return positiveOr("SATELLITE_CONNECT_TIMEOUT", std::chrono::seconds(10));
}

std::chrono::milliseconds ReadTimeout() {
  return positiveOr("SATELLITE_READ_TIMEOUT", std::chrono::seconds(120));
}

}  // namespace skyvane::protocol
