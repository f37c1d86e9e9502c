#pragma once

// The pieces of JSON text that do not depend on a record's type.

#include <string>
#include <string_view>

#include "lib/record/record.h"

namespace skyvane::json {

// A JSON string: quotes, backslashes and control characters escaped; '<', '>', '&', U+2028 and
// U+2029 written as \u escapes so the text is safe inside HTML; invalid UTF-8 replaced by U+FFFD.
void AppendString(std::string& out, std::string_view s);

// Floats as JSON numbers, shortest at their own width; NaN and the infinities, which JSON cannot
// express, are written as null.
void AppendFloat(std::string& out, float value);
void AppendFloat(std::string& out, double value);

// A time as a JSON string in RFC 3339 (see FormatTime).
void AppendTime(std::string& out, record::Time time);

}  // namespace skyvane::json
