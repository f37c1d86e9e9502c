#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::json {

// RFC 3339 in UTC with the fractional seconds that are not zero: 2026-01-02T03:04:05.25Z.
// The zero time is 0001-01-01T00:00:00Z.
std::string FormatTime(record::Time time);

// Reads RFC 3339 with 'Z' or a numeric offset and up to nine fractional digits (kept to the
// microsecond).
Result<record::Time> ParseTime(std::string_view text);

}  // namespace skyvane::json
