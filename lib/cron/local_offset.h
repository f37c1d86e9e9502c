#pragma once

#include <cstdint>

namespace skyvane::cron {

// Seconds east of UTC of the process's local time zone (TZ) at the Unix time `t`.
std::int64_t LocalOffsetAt(std::int64_t t);

}  // namespace skyvane::cron
