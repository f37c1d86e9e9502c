#include <string_view>

#include "base/background/sysinfo_internal.h"

namespace skyvane::background {

// The one-day CPU average and its alerts are not in place yet: the check raises nothing.
void checkCpuAlerting(database::DbMap& /*db*/, std::string_view /*machineId*/) {}

}  // namespace skyvane::background
