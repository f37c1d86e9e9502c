#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/logging/logging.h"
#include "base/logging/record.h"

namespace skyvane::logging {

inline constexpr char AlertTitle[] = "Severe failure";

// "Time: <local time>\nMessage: <msg>\nSource: <function>@<file>:<line>", then
// " - key=value" for each attribute in order.
std::string FormatAlert(const Record& record);

// A copy of the record small enough to queue: the message and every text value cut to
// maxValueBytes, and no further attributes once the copy holds more than maxTextBytes.
Record BoundedCopy(const Record& record, std::size_t maxValueBytes, std::size_t maxTextBytes);

// The alert text of the record in at most maxTextBytes, and, when `repeated` is above 0, the
// attribute " - repeated=<n>" last, which survives any cut.
std::string AlertText(const Record& record, std::uint64_t repeated, std::size_t maxTextBytes);

// `text` cut to at most maxBytes at a character boundary; a cut text ends in
// "... [truncated from <n> bytes]" and still fits maxBytes.
std::string Truncate(std::string_view text, std::size_t maxBytes);

}  // namespace skyvane::logging
