#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane::http {

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string FormatHttpDate(std::chrono::system_clock::time_point time);

// Accepts the IMF fixdate, RFC 850 and asctime forms, as HTTP requires of recipients.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace skyvane::http
