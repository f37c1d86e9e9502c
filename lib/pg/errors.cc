#include "lib/pg/errors.h"

namespace skyvane::pg {

std::optional<std::string> SqlState(const Error& err) {
  const std::string_view state = err.SqlState();
  if (state.empty()) return std::nullopt;
  return std::string(state);
}

bool IsConnectionState(std::string_view s) { return s.starts_with("08") || s.starts_with("57P"); }

ErrorKind KindOfState(std::string_view s, bool cancelRequested) {
  if (s == UniqueViolation || s == ForeignKeyViolation) return ErrorKind::Conflict;
  if (s == QueryCanceled) return cancelRequested ? ErrorKind::Cancelled : ErrorKind::TimedOut;
  if (s == LockNotAvailable || s == IdleInTransactionTimeout) return ErrorKind::TimedOut;
  // Class 53 (too many connections, out of memory or disk) passes once the server recovers.
  if (IsConnectionState(s) || s.starts_with("53")) return ErrorKind::Unavailable;
  return ErrorKind::Unknown;
}

}  // namespace skyvane::pg
