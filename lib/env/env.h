#pragma once

// Reading the process environment. Unset and empty mean the same everywhere: the default.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::env {

// The value of the variable, or an empty text when it is unset.
std::string Get(const char* name);

// The value of the variable, or `fallback` when it is unset or empty.
std::string GetOr(const char* name, std::string_view fallback);

// Parses a duration written as a number with a unit: "500ms", "10s", "2m", "1h", also
// combined as "1m30s". A bare number or an unknown unit is an error.
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// The duration in the variable, or `fallback` when it is unset, empty or not a duration.
std::chrono::milliseconds DurationOr(const char* name, std::chrono::milliseconds fallback);

// The non-negative integer in the variable, or `fallback` when unset, empty or not a number.
long long IntegerOr(const char* name, long long fallback);

}  // namespace skyvane::env
