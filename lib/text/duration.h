#pragma once

#include <chrono>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::text {

// A duration written as numbers with units, "500ms", "10s", "1m30s", "1.5h" (units ns, us, ms,
// s, m, h), or a bare "0". Anything else is an InvalidInput error naming the text.
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace skyvane::text
