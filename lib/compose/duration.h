#pragma once

// Durations as compose files write them: "1m30s", "1.5s", "300ms", "-2h", "0".

#include <chrono>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::compose {

// A sequence of decimal numbers, each with a unit (ns, us, µs, ms, s, m, h), with an optional
// sign in front; "0" alone needs no unit. Values beyond ±292 years are an error.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace skyvane::compose
