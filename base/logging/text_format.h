#pragma once

// The key=value line form of a record, one line each, which operators' log tools split into
// fields:
//   time=2026-12-15T04:18:06.123+01:00 level=INFO source=base/server.cc:42 msg="Serving at :8090"

#include <chrono>
#include <string>
#include <string_view>

#include "base/logging/record.h"

namespace skyvane::logging {

// The whole line, with its line feed.
std::string FormatLine(const Record& record);

// RFC 3339 in the local zone with exactly three fractional digits; "Z" for a zero offset.
std::string FormatLogTime(std::chrono::system_clock::time_point time);

std::string_view LevelName(Level level);

// A value as plain text: an error's message or a string as is, numbers in decimal.
std::string ValueText(const Value& value);

// Appends s as it stands, or quoted and escaped when it is empty or holds spaces, quotes, '='
// or characters that are not printable.
void AppendTextString(std::string& out, std::string_view s);

}  // namespace skyvane::logging
