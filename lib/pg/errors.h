#pragma once

// Errors of the database carry their SQLSTATE in the message, "ERROR: ... (SQLSTATE 23505)", so
// callers can tell them apart without a richer error type.

#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::pg {

inline constexpr std::string_view UniqueViolation = "23505";
inline constexpr std::string_view ForeignKeyViolation = "23503";

// The SQLSTATE named anywhere in the error's chain, if any.
std::optional<std::string> SqlState(const Error& err);

// A state after which the session cannot be used again (connection exceptions and shutdowns).
bool IsConnectionState(std::string_view sqlState);

}  // namespace skyvane::pg
