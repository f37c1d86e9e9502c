#include "base/protocol/limits.h"

namespace skyvane::protocol {

Status Validate(const Limits& limits) {
  if (limits.connectTimeout.count() <= 0) {
    return Fail(ErrorKind::InvalidInput, "SATELLITE_CONNECT_TIMEOUT must be positive");
  }
  if (limits.exchangeTimeout.count() <= 0) {
    return Fail(ErrorKind::InvalidInput, "SATELLITE_READ_TIMEOUT must be positive");
  }
  if (limits.maxLineBytes == 0) {
    return Fail(ErrorKind::InvalidInput, "SATELLITE_MAX_LINE_BYTES must be positive");
  }
  if (limits.maxAnswerBytes == 0) {
    return Fail(ErrorKind::InvalidInput, "SATELLITE_MAX_ANSWER_BYTES must be positive");
  }
  return {};
}

}  // namespace skyvane::protocol
