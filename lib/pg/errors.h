#pragma once

// What a database error means for the caller. The SQLSTATE travels as data on the error
// (Error::SqlState); the message keeps the "ERROR: ... (SQLSTATE 23505)" form operators and the
// wire already know.

#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::pg {

inline constexpr std::string_view UniqueViolation = "23505";
inline constexpr std::string_view ForeignKeyViolation = "23503";
inline constexpr std::string_view QueryCanceled = "57014";  // a cancel request or statement_timeout
inline constexpr std::string_view LockNotAvailable = "55P03";
inline constexpr std::string_view IdleInTransactionTimeout = "25P03";

// The SQLSTATE carried by the error's chain, if any.
std::optional<std::string> SqlState(const Error& err);

// A state after which the session cannot be used again (connection exceptions, shutdowns and
// other terminations of the session).
bool IsConnectionState(std::string_view sqlState);

// The kind for a database error with this SQLSTATE; `cancelRequested` tells our own cancel
// request apart from statement_timeout, which report the same state.
ErrorKind KindOfState(std::string_view sqlState, bool cancelRequested);

}  // namespace skyvane::pg
